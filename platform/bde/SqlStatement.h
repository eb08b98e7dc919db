// A prepared statement of the engine's local SQL (LocalSql.h makes them) and
// the values it takes and gives, in the engine's own form. Not thread-safe:
// a statement belongs to the thread of its connection.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/bde/EngineError.h"
#include "platform/bde/TableInfo.h"

namespace bde {

class LocalSql;

// A value of a result column or a parameter. Text and bytes are code page 932
// bytes / raw bytes; dates are 'YYYY-MM-DD', times 'HH:MM:SS.mmm', timestamps
// 'YYYY-MM-DD HH:MM:SS.mmm' text.
struct SqlNull {};
struct SqlBlob {
  std::string bytes;
  bool operator==(const SqlBlob&) const = default;
};
using SqlValue = std::variant<SqlNull, std::int64_t, double, std::string, SqlBlob>;

// The SQL type a field is declared with in the engine's tables: CHAR(n),
// SMALLINT, INTEGER, AUTOINC, FLOAT, MONEY, BOOLEAN, DATE, TIME, TIMESTAMP,
// BCD, BYTES, MEMO TEXT, FMTMEMO BLOB or BLOB.
std::string DeclaredColumnType(const FieldInfo& field);

class SqlStatement {
 public:
  ~SqlStatement();
  SqlStatement(const SqlStatement&) = delete;
  SqlStatement& operator=(const SqlStatement&) = delete;

  // False once the connection it was prepared on has been closed; every
  // other operation then raises EDBEngineError (kNotConnected).
  bool Valid() const;

  // Names of the parameters (":NAME"), in order.
  std::vector<std::string> ParameterNames() const;
  // Binds by name (with or without the ":"); false when there is no such parameter.
  bool Bind(const std::string& name, const SqlValue& value);

  int ColumnCount() const;
  std::string ColumnName(int column) const;
  SqlType ColumnType(int column) const;

  // Starts over and steps to the first row; false when there is none.
  bool First();
  // Steps to the next row; false after the last. Raise EDBEngineError.
  bool Next();
  SqlValue Column(int column) const;
  // The same value without a copy: what it views stays valid until the
  // statement moves or the column is read again.
  struct ValueView {
    enum Kind { kNull, kInteger, kDouble, kText, kBlob } kind = kNull;
    std::int64_t integer = 0;
    double real = 0;
    std::string_view bytes;
  };
  ValueView ColumnView(int column) const;

  // How a column reads from a row that a distinct scan keeps packed: the
  // row is one number, the column's stored bytes some of its bits.
  static_assert(std::endian::native == std::endian::little, "a packed row's bytes are viewed where its word lies");
  struct PackedReader {
    std::uint64_t mask = 0;                      // its bits, once shifted down
    std::uint64_t flip = 0;                      // a descending column's bits are stored inverted
    std::uint64_t sign = 0;                      // an integer's sign bit, which is stored flipped; 0: text or bytes
    std::uint8_t shift = 0;                      // the bits below its last byte
    std::uint8_t width = 0;                      // bytes
    ValueView::Kind kind = ValueView::kInteger;  // or kText (ends at its first zero byte) or kBlob

    // kNull (every stored byte zero; of text, the first), or kind with the
    // integer, or the bytes as a word (the first byte in the lowest) and
    // their count.
    ValueView::Kind Read(std::uint64_t row, std::int64_t& integer, std::uint64_t& bytes, size_t& length) const {
      const std::uint64_t x = ((row >> shift) & mask) ^ flip;
      if (x == 0) return ValueView::kNull;
      if (sign != 0) {
        integer = static_cast<std::int64_t>(x - sign);
        return ValueView::kInteger;
      }
      // The first byte the most significant; the bytes after a text's end
      // were made zero, so that its end is where they begin.
      bytes = __builtin_bswap64(x << (64 - 8 * width));
      length = kind == ValueView::kText ? width - static_cast<size_t>(std::countr_zero(x)) / 8 : width;
      return kind;
    }
  };
  // While the run hands on the packed rows of a distinct scan (from its
  // second row on), how each result column reads from a row's number;
  // nullptr otherwise. Valid until the statement moves.
  const std::vector<PackedReader>* PackedColumns() const;
  // Next for a caller that reads every column of each row itself: while the
  // rows are fed packed, moves to the next one and gives its number (valid
  // until the statement moves); else nullptr, with more saying whether Next
  // found a row, whose columns read as ever.
  const std::uint64_t* NextPacked(bool& more);

  // Where the text after this statement (SQLite's tail) begins in the text
  // it was prepared from.
  size_t TailOffset() const;

  struct Rep;

 private:
  friend class LocalSql;
  explicit SqlStatement(std::unique_ptr<Rep> rep);
  bool Step();
  std::unique_ptr<Rep> rep_;
};

}  // namespace bde
