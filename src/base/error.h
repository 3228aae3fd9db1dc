#pragma once

#include <QString>
#include <expected>

namespace bw {

// The error value of every operation: a Turkish message that already holds
// the text of its cause.
struct Error {
    QString message;
};

template <typename T> using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(QString message) {
    return std::unexpected(Error{std::move(message)});
}

// "message: cause", the one way errors are wrapped.
inline std::unexpected<Error> fail(const QString& message, const Error& cause) {
    return std::unexpected(Error{message + QStringLiteral(": ") + cause.message});
}

} // namespace bw
