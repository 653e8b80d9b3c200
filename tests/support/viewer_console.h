// The viewer's console bytes as the tests expect them: the cursor switches, the screen clears,
// the line end and the lines it writes for files it cannot show.
#pragma once

#include <string>

#include "tests/support/shift_jis.h"

namespace rimo::test {

inline const std::string kOn = "\x1b[1v";
inline const std::string kOff = "\x1b[0v";
inline const std::string kClear = "\x1b*";
inline const std::string kClearDocument = "\x1b[2J";
inline const std::string kEnd = "\r\n";
inline const std::string kNotPi = ToShiftJis("Piではありません\r\n");
inline const std::string kNot16 = ToShiftJis("256色はサポートしていません\r\n");
inline const std::string kError = ToShiftJis("エラーが発生しました\r\n");
inline const std::string kPrompt = ToShiftJis("コピー先 : ");

// The line the viewer begins for each file it finds: the screen cleared, the name and a tab (its
// comment follows).
inline std::string Found(const std::string& name) { return kClear + name + "\t"; }

}  // namespace rimo::test
