#pragma once
// Answers typed at the tool's prompts: one line each, bounded, with an end of
// input that the dialogues can see instead of looping on it.
#include <istream>
#include <string>

// NotText: the line is no UTF-8 text (readTextLine only).
enum class LineRead { Line, TooLong, End, NotText };

// Reads one line of `in` into `line` (without its end). A line of more than
// `maxLength` bytes is consumed whole and gives TooLong with `line` empty;
// End when the input ended before any character.
LineRead readBoundedLine(std::istream& in, std::string& line, size_t maxLength);

// Reads one answer of at most `maxCharacters` characters (UTF-8 code points,
// not bytes): TooLong for a longer line, NotText for one that is no UTF-8
// (the database would cut it at the first bad byte); `line` is then empty.
LineRead readTextLine(std::istream& in, std::string& line, size_t maxCharacters);

// The number of characters of UTF-8 `text`; false when it is no UTF-8 (an
// invalid or overlong sequence, a surrogate, past U+10FFFF).
bool utf8Length(const std::string& text, size_t& characters);

// `text` with every control character written as an escape (\t, \n, \r,
// \\, \xNN), so a value shown in a table or a prompt keeps its line and
// columns.
std::string shownText(const std::string& text);

// The shortest decimal text that reads back as `value` (31.3, not
// 31.300000000000001).
std::string shortestNumber(double value);

// readBoundedLine on standard input with terminal echo off while it reads,
// when standard input is a terminal; the terminal is restored on every path.
LineRead readSecretLine(std::string& line, size_t maxLength);

// 1 for at least 4 characters with a digit, a lower-case and an upper-case
// letter and another character.
bool passwordPolicyMet(const std::string& password);

enum class NewPassword { Accepted, End };
// Asks for a new password until one that meets the policy is typed twice alike
// (prompts on standard output). End when the input ends first.
NewPassword GetNewPasswordFromUser(std::string& password);

// Overwrites the text before clearing it.
void wipeText(std::string& text);
