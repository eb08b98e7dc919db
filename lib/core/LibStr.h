// String helpers for the system's byte strings, which hold code page 932
// text. Helpers that walk text step a whole character at a time: a lead byte
// (0x81-0x9F, 0xE0-0xFC) starts a two-byte character, every other byte is a
// character of its own, and a lead byte at the very end still counts as the
// start of a two-byte character (copies are clipped at the end of the string).
// Positions and counts are counted from 1. No helper raises or reports an
// error; all are stateless and may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/win/Windows.h"

// The flags of MapString.
using win::LCMAP_LOWERCASE;
using win::LCMAP_UPPERCASE;

// The byte position at which character N of S begins; 1 for N <= 1, just past
// the end for N beyond the last character.
int CharBytePos(std::string_view S, int N);
// The number of bytes that N characters occupy from byte position From; 0
// when From lies outside S or N <= 0.
int CharsByteCount(std::string_view S, int From, int N);
int CharCount(std::string_view S);
// The byte position of the first character of S that is the one-byte
// character C, walking whole characters so that the second byte of a
// double-byte character never matches; 0 when there is none.
// REQUIRES: C is not a lead byte.
int CharPos(std::string_view S, char C);
std::string MidChars(std::string_view S, int From, int Count);
std::string LeftChars(std::string_view S, int Count);
std::string RightChars(std::string_view S, int Count);

// A character belongs to Set when it occurs in Set as a whole character.
std::string TrimLeftChars(std::string_view S, std::string_view Set);
std::string TrimRightChars(std::string_view S, std::string_view Set);
std::string TrimChars(std::string_view S, std::string_view Set);
std::string RemoveChars(std::string_view S, std::string_view Set);
// Every occurrence of Old that starts on a character boundary, left to right,
// without overlaps; an empty Old never matches.
std::string ReplaceAll(std::string_view S, std::string_view Old, std::string_view New);
std::string RepeatText(std::string_view S, int N);

// S mapped under the system default locale (LCMAP_LOWERCASE or
// LCMAP_UPPERCASE); S unchanged when it cannot be mapped. Like the system
// call it stands on, the result ends at the first zero byte.
std::string MapString(std::string_view S, std::uint32_t Flags);

// The single-byte "+", "-", "." and digits of S, in order; "0" when none.
std::string NumericChars(std::string_view S);
// NumericChars(S) read as a decimal number, truncated toward zero; 0 when it
// is not one. Values beyond the signed 32-bit range saturate.
std::int32_t TextToInt(std::string_view S);
std::string IntToText(std::int32_t N);

// Appends each byte of Bytes to Out as two hexadecimal digits, in lower case
// unless Upper.
void AppendHex(std::string& Out, std::string_view Bytes, bool Upper = false);
