#pragma once

namespace bw {

// The requests of the file synchronisation have no overall time limit, so
// that a large file may take as long as it needs; these two guard against a
// server that stops answering.
inline constexpr int kConnectTimeoutMs = 15'000; // until the request is sent
inline constexpr int kIdleTimeoutMs = 30'000;    // without a byte of the answer

struct NetworkTimeouts {
    int connectMs = kConnectTimeoutMs;
    int idleMs = kIdleTimeoutMs;
};

} // namespace bw
