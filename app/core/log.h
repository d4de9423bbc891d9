// Log lines: a fixed bracketed prefix and the text, on standard error. No levels, no file.
#pragma once

#include <QString>
#include <cstdio>

namespace orvan {

inline constexpr char kSessionLogPrefix[] = "[mirelo] ";
inline constexpr char kInputLogPrefix[] = "[orvan-input] ";
inline constexpr char kGamepadLogPrefix[] = "[mirelo-gamepad] ";

inline void logLine(const char* prefix, const QString& text) {
  std::fprintf(stderr, "%s%s\n", prefix, text.toUtf8().constData());
  std::fflush(stderr);
}

inline void sessionLog(const QString& text) { logLine(kSessionLogPrefix, text); }

}  // namespace orvan
