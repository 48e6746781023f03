#pragma once
// Answers typed at the tool's prompts: one line each, bounded, with an end of
// input that the dialogues can see instead of looping on it.
#include <istream>
#include <string>

enum class LineRead { Line, TooLong, End };

// Reads one line of `in` into `line` (without its end). A line of more than
// `maxLength` characters is consumed whole and gives TooLong with `line`
// empty; End when the input ended before any character.
LineRead readBoundedLine(std::istream& in, std::string& line, size_t maxLength);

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
