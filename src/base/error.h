#pragma once

#include <QString>
#include <expected>

namespace bw {

// The error value of every operation: a Turkish message that already holds
// the text of its cause. `cancelled` marks the end of work that was asked to
// stop, told apart from a failure by this flag, never by the text.
struct Error {
    QString message;
    bool cancelled = false;
};

template <typename T> using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(QString message) {
    return std::unexpected(Error{std::move(message)});
}

// "message: cause", the one way errors are wrapped; a cancellation stays one.
inline std::unexpected<Error> fail(const QString& message, const Error& cause) {
    return std::unexpected(Error{message + QStringLiteral(": ") + cause.message, cause.cancelled});
}

// The end of work that was asked to stop, with the text to show for it.
inline std::unexpected<Error> failCancelled(QString message) {
    return std::unexpected(Error{std::move(message), true});
}

} // namespace bw
