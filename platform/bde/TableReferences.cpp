#include "platform/bde/TableReferences.h"

#include <cctype>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace bde {
namespace {

enum class Kind { kWord, kQuoted, kString, kNumber, kVariable, kPunct };

struct Token {
  Kind kind;
  std::string value;  // a quoted name without its quotes; a word as written
  std::size_t begin, end;
};

bool NameStart(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
bool NamePart(unsigned char c) { return std::isalnum(c) || c == '_' || c == '$' || c >= 0x80; }

// From an opening quote to its close; a doubled close quote stands for
// itself (not in brackets). Text that ends first ends the token.
std::size_t QuotedEnd(std::string_view sql, std::size_t i, std::string& value) {
  const char close = sql[i] == '[' ? ']' : sql[i];
  for (++i; i < sql.size(); ++i) {
    if (sql[i] != close) {
      value += sql[i];
    } else if (close != ']' && i + 1 < sql.size() && sql[i + 1] == close) {
      value += close;
      ++i;
    } else {
      return i + 1;
    }
  }
  return sql.size();
}

std::size_t NumberEnd(std::string_view sql, std::size_t i) {
  for (; i < sql.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(sql[i]);
    const bool sign = (c == '+' || c == '-') && (sql[i - 1] == 'e' || sql[i - 1] == 'E');
    if (!std::isalnum(c) && c != '.' && c != '_' && !sign) break;
  }
  return i;
}

// Blanks and comments; the position of the next token.
std::size_t SkipBlanks(std::string_view sql, std::size_t i) {
  while (i < sql.size()) {
    if (std::isspace(static_cast<unsigned char>(sql[i]))) {
      ++i;
    } else if (sql.substr(i, 2) == "--") {
      i = sql.find('\n', i);
      if (i == std::string_view::npos) return sql.size();
    } else if (sql.substr(i, 2) == "/*") {
      i = sql.find("*/", i + 2);
      if (i == std::string_view::npos) return sql.size();
      i += 2;
    } else {
      break;
    }
  }
  return i;
}

std::vector<Token> Tokens(std::string_view sql) {
  std::vector<Token> tokens;
  for (std::size_t i = SkipBlanks(sql, 0); i < sql.size(); i = SkipBlanks(sql, i)) {
    const unsigned char c = static_cast<unsigned char>(sql[i]);
    Token t{Kind::kPunct, {}, i, i + 1};
    if (c == '\'' || c == '"' || c == '`' || c == '[') {
      t.kind = c == '\'' ? Kind::kString : Kind::kQuoted;
      t.end = QuotedEnd(sql, i, t.value);
    } else if (NameStart(c)) {
      t.kind = Kind::kWord;
      while (t.end < sql.size() && NamePart(static_cast<unsigned char>(sql[t.end]))) ++t.end;
      t.value = sql.substr(i, t.end - i);
    } else if (std::isdigit(c) ||
               (c == '.' && i + 1 < sql.size() && std::isdigit(static_cast<unsigned char>(sql[i + 1])))) {
      t.kind = Kind::kNumber;
      t.end = NumberEnd(sql, i + 1);
    } else if (c == '?' || c == ':' || c == '@' || c == '$' || c == '#') {
      t.kind = Kind::kVariable;
      while (t.end < sql.size() && NamePart(static_cast<unsigned char>(sql[t.end]))) ++t.end;
    } else {
      t.value = std::string(1, static_cast<char>(c));
    }
    i = t.end;
    tokens.push_back(std::move(t));
  }
  return tokens;
}

bool IsName(const Token& t) { return t.kind == Kind::kWord || t.kind == Kind::kQuoted; }
bool IsWord(const Token& t, std::string_view word) { return t.kind == Kind::kWord && UpperAscii(t.value) == word; }
bool IsPunct(const Token& t, char c) { return t.kind == Kind::kPunct && t.value[0] == c; }

bool OneOf(const Token& t, std::initializer_list<std::string_view> words) {
  if (t.kind != Kind::kWord) return false;
  const std::string upper = UpperAscii(t.value);
  for (std::string_view w : words)
    if (upper == w) return true;
  return false;
}

// WITH X AS (, WITH X(A, B) AS NOT MATERIALIZED (: X is the statement's own.
bool DefinesName(const std::vector<Token>& t, std::size_t i) {
  std::size_t k = i + 1;
  if (k < t.size() && IsPunct(t[k], '(')) {
    while (k < t.size() && !IsPunct(t[k], ')')) ++k;
    ++k;
  }
  if (k >= t.size() || !IsWord(t[k], "AS")) return false;
  ++k;
  if (k < t.size() && IsWord(t[k], "NOT")) ++k;
  if (k < t.size() && IsWord(t[k], "MATERIALIZED")) ++k;
  return k < t.size() && IsPunct(t[k], '(');
}

}  // namespace

std::string UpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

StatementTables FindTableReferences(std::string_view sql) {
  const std::vector<Token> t = Tokens(sql);
  StatementTables out;
  // Whether each open parenthesis, and the statement outside them, is in a FROM clause.
  std::vector<bool> inFrom{false};
  const Token* previous = nullptr;
  for (std::size_t i = 0; i < t.size();) {
    const Token& token = t[i];
    if (IsPunct(token, '(')) {
      // Tables in parentheses, FROM (A JOIN B); not USING (A), IN (...), F(...).
      const bool listed = previous != nullptr && (IsWord(*previous, "FROM") || IsWord(*previous, "JOIN") ||
                                                  IsPunct(*previous, ',') || IsPunct(*previous, '('));
      inFrom.push_back(inFrom.back() && listed);
    } else if (IsPunct(token, ')')) {
      if (inFrom.size() > 1) inFrom.pop_back();
    } else if (IsWord(token, "FROM")) {
      inFrom.back() = true;
    } else if (OneOf(token, {"WHERE", "GROUP", "HAVING", "ORDER", "LIMIT", "WINDOW", "UNION", "INTERSECT", "EXCEPT",
                             "SELECT", "VALUES", "RETURNING", "SET"})) {
      inFrom.back() = false;
    }
    if (!IsName(token) || (previous != nullptr && IsPunct(*previous, '.'))) {
      previous = &t[i++];
      continue;
    }
    if (DefinesName(t, i)) out.defined.insert(UpperAscii(token.value));
    // NAME, NAME.NAME, NAME.NAME.NAME...
    std::size_t parts = 1, j = i + 1;
    while (j + 1 < t.size() && IsPunct(t[j], '.') && IsName(t[j + 1])) {
      ++parts;
      j += 2;
    }
    const bool afterTableWord = previous != nullptr && OneOf(*previous, {"FROM", "JOIN", "INTO", "UPDATE", "TABLE"});
    const bool afterListMark =
        previous != nullptr && (IsPunct(*previous, ',') || IsPunct(*previous, '(')) && inFrom.back();
    TableReference ref;
    ref.tablePosition = (afterTableWord || afterListMark) && parts <= 2;
    ref.twoParts = parts >= 2;
    if (ref.tablePosition || parts >= 3) {
      if (ref.twoParts) {
        ref.first = token.value;
        ref.second = t[i + 2].value;
      }
      ref.name = ref.twoParts ? ref.first + "." + ref.second : token.value;
      ref.begin = token.begin;
      ref.end = t[ref.twoParts ? i + 2 : i].end;
      ref.function = j < t.size() && IsPunct(t[j], '(') && parts <= 2;
      out.tables.push_back(std::move(ref));
    }
    previous = &t[j - 1];
    i = j;
  }
  return out;
}

}  // namespace bde
