// The layout of a Paradox .DB file as the table reader understands it:
// offsets and sizes of the header and of a data block (doc/paradox_table.md).
// The reader, the test writer of tables and the damage tests take them from
// here. All integers of the header and of block headers are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bde::pxlayout {

// --- Fixed header fields, every version ---------------------------------
inline constexpr std::size_t kRecordSize = 0x00;       // u16, bytes per record
inline constexpr std::size_t kHeaderSize = 0x02;       // u16, bytes before data block 1
inline constexpr std::size_t kFileType = 0x04;         // u8, kKeyedTable or kUnkeyedTable
inline constexpr std::size_t kBlockSizeKB = 0x05;      // u8, data block size in KB
inline constexpr std::size_t kRecordCount = 0x06;      // u32
inline constexpr std::size_t kUsedBlocks = 0x0A;       // u16, blocks in the record chain
inline constexpr std::size_t kFileBlocks = 0x0C;       // u16, data blocks in the file, free ones included
inline constexpr std::size_t kFirstBlock = 0x0E;       // u16, first block of the chain; 0 for none
inline constexpr std::size_t kLastBlock = 0x10;        // u16, last block of the chain
inline constexpr std::size_t kFieldCount = 0x21;       // u16
inline constexpr std::size_t kKeyFieldCount = 0x23;    // u16, leading fields of the primary key
inline constexpr std::size_t kOldKey = 0x25;           // u32, encryption key of version ids 3 and 4
inline constexpr std::size_t kSortOrder = 0x29;        // u8, the language driver's collation byte
inline constexpr std::size_t kVersionId = 0x39;        // u8, kFirstVersionId to kLastVersionId
inline constexpr std::size_t kMaxBlocks = 0x3A;        // u16, as a rule kFileBlocks again
inline constexpr std::size_t kAutoIncrement = 0x49;    // u32, the last value handed out
inline constexpr std::size_t kFirstFreeBlock = 0x4D;   // u16, 0 for none
inline constexpr std::size_t kUsedHeaderBytes = 0x51;  // u16, some writers only; not to be relied on
inline constexpr std::size_t kFixedSize = 0x58;        // end of the fixed fields

// --- Extra fixed fields, version ids kFirstExtraVersionId and above -------
inline constexpr std::size_t kFileVersion = 0x58;       // u16, 0x0100 + version id
inline constexpr std::size_t kFileVersionAgain = 0x5A;  // u16, the same
inline constexpr std::size_t kKey = 0x5C;               // u32, encryption key; 0 when not encrypted
inline constexpr std::size_t kNextFieldId = 0x64;       // u16, field count + 1 unless restructured
inline constexpr std::size_t kCodePage = 0x6A;          // u16, code page of all text
inline constexpr std::size_t kExtraSize = 0x78;         // end of the extra fields

// Held at kOldKey by tables that keep their key at kKey.
inline constexpr std::uint32_t kOldKeyOfLaterVersions = 0xFF00FF00;

inline constexpr unsigned kKeyedTable = 0;
inline constexpr unsigned kUnkeyedTable = 2;
inline constexpr unsigned kMaxBlockSizeKB = 32;
inline constexpr unsigned kFirstVersionId = 3;       // 3.0
inline constexpr unsigned kFirstExtraVersionId = 5;  // 4.x
inline constexpr unsigned kLongNamesVersionId = 12;  // 7.x
inline constexpr unsigned kLastVersionId = 12;

// --- The variable part, packed from DescriptorsAt() ----------------------
// A field descriptor per field (type code, size byte), the table name's
// pointer, a name pointer per field, the table name area, then the field
// names, each ending in a zero byte.
inline constexpr std::size_t kDescriptorSize = 2;
inline constexpr std::size_t kTableNamePointerSize = 4;
inline constexpr std::size_t kFieldNamePointerSize = 4;

constexpr bool HasExtraFields(unsigned versionId) { return versionId >= kFirstExtraVersionId; }
constexpr std::size_t DescriptorsAt(unsigned versionId) { return HasExtraFields(versionId) ? kExtraSize : kFixedSize; }
constexpr std::size_t KeyAt(unsigned versionId) { return HasExtraFields(versionId) ? kKey : kOldKey; }
constexpr std::size_t TableNameAreaSize(unsigned versionId) { return versionId == kLongNamesVersionId ? 261 : 79; }
constexpr std::size_t FieldNamesAt(unsigned versionId, std::size_t fieldCount) {
  return DescriptorsAt(versionId) + kDescriptorSize * fieldCount + kTableNamePointerSize +
         kFieldNamePointerSize * fieldCount + TableNameAreaSize(versionId);
}

// --- Data blocks -----------------------------------------------------------
// Each block begins with this header; its records follow it.
inline constexpr std::size_t kBlockNext = 0;        // u16, the next block of the chain; 0 at the end
inline constexpr std::size_t kBlockPrevious = 2;    // u16, the previous block; 0 at the start
inline constexpr std::size_t kBlockLastRecord = 4;  // s16, offset of the last record; negative when empty
inline constexpr std::size_t kBlockHeaderSize = 6;

}  // namespace bde::pxlayout
