/*
 * Compresses into, and decompresses from, another TStream with zlib, working through a 64 KiB
 * buffer. Each stream keeps its zlib state in a Rep that refers to the other stream without owning
 * it, so that stream must outlive it. Compressed output is complete only after Finish, which the
 * destructor calls if the caller has not. Compression only moves forward; decompression can also
 * return to the start, if the source can seek.
 */
#include "platform/vcl/ZLib.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace {
constexpr size_t kBufferSize = 64 * 1024;
// Fits both zlib's uInt counters and a signed int; longer requests are split or shortened.
constexpr std::int64_t kMaxChunk = INT_MAX / 2;

std::string ZMessage(const z_stream& z, int rc) {
  return std::string("zlib: ") + (z.msg != nullptr ? z.msg : zError(rc));
}
}  // namespace

struct TCompressionStream::Rep {
  TStream& dest;
  z_stream z{};
  // Written before it is read: not cleared.
  std::unique_ptr<unsigned char[]> out = std::make_unique_for_overwrite<unsigned char[]>(kBufferSize);
  std::int64_t written = 0;  // uncompressed bytes taken
  bool finished = false;

  explicit Rep(TStream& d) : dest(d) {}

  // Runs deflate until it has no more output for the given input. A full buffer may mean more is
  // pending, so the loop goes round again; with Z_FINISH it also continues until the end of the
  // stream is written.
  void Pump(int flush) {
    int rc;
    do {
      z.next_out = out.get();
      z.avail_out = static_cast<uInt>(kBufferSize);
      rc = deflate(&z, flush);
      if (rc == Z_STREAM_ERROR) throw ECompressionError(ZMessage(z, rc));
      dest.WriteBuffer(out.get(), static_cast<std::int64_t>(kBufferSize - z.avail_out));
    } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
  }
};

TCompressionStream::TCompressionStream(int level, TStream& dest) : rep_(std::make_unique<Rep>(dest)) {
  const int rc = deflateInit(&rep_->z, level);
  if (rc != Z_OK) throw ECompressionError(ZMessage(rep_->z, rc));
}

TCompressionStream::~TCompressionStream() {
  // Last chance to write the buffered tail. Callers who need to know of a failure must call Finish
  // themselves, as the exception is swallowed here.
  if (!rep_->finished) {
    try {
      Finish();
    } catch (...) {  // a destructor reports nothing; Finish() does
    }
  }
  deflateEnd(&rep_->z);
}

std::int64_t TCompressionStream::Read(void*, std::int64_t) { throw ECompressionError("Invalid stream operation"); }

std::int64_t TCompressionStream::Write(const void* buffer, std::int64_t count) {
  if (rep_->finished) throw ECompressionError("Invalid stream operation");
  std::int64_t done = 0;
  while (done < count) {
    const std::int64_t chunk = std::min(count - done, kMaxChunk);
    rep_->z.next_in = const_cast<Bytef*>(static_cast<const Bytef*>(buffer) + done);
    rep_->z.avail_in = static_cast<uInt>(chunk);
    rep_->Pump(Z_NO_FLUSH);
    done += chunk;
  }
  // Counted only once all chunks are through, so a Write that throws leaves the reported position
  // unchanged.
  rep_->written += count;
  return count;
}

std::int64_t TCompressionStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  // Allows Position(), which gives the uncompressed bytes taken, not the size of the output.
  if (offset == 0 && origin == TSeekOrigin::soCurrent) return rep_->written;
  throw ECompressionError("Invalid stream operation");
}

void TCompressionStream::Finish() {
  if (rep_->finished) return;
  // Set before pumping, so that after a failure the destructor does not try to finish again.
  rep_->finished = true;
  rep_->z.next_in = nullptr;
  rep_->z.avail_in = 0;
  rep_->Pump(Z_FINISH);
}

struct TDecompressionStream::Rep {
  TStream& source;
  // Taken at construction, so the zlib data may begin partway through the source.
  std::int64_t start;  // the source position where the zlib stream begins
  z_stream z{};
  std::unique_ptr<unsigned char[]> in = std::make_unique_for_overwrite<unsigned char[]>(kBufferSize);
  std::int64_t position = 0;  // inflated bytes handed out
  bool ended = false;

  explicit Rep(TStream& s) : source(s), start(s.Position()) {}
};

TDecompressionStream::TDecompressionStream(TStream& source) : rep_(std::make_unique<Rep>(source)) {
  const int rc = inflateInit(&rep_->z);
  if (rc != Z_OK) throw EDecompressionError(ZMessage(rep_->z, rc));
}

TDecompressionStream::~TDecompressionStream() { inflateEnd(&rep_->z); }

// Returns fewer bytes than asked at the end of the data or when the source runs out. The source is
// read in blocks, so its own position can lie beyond the compressed bytes used so far.
std::int64_t TDecompressionStream::Read(void* buffer, std::int64_t count) {
  Rep& r = *rep_;
  if (count <= 0 || r.ended) return 0;
  r.z.next_out = static_cast<Bytef*>(buffer);
  r.z.avail_out = static_cast<uInt>(std::min(count, kMaxChunk));
  const uInt wanted = r.z.avail_out;
  while (r.z.avail_out > 0) {
    if (r.z.avail_in == 0) {
      const std::int64_t n = r.source.Read(r.in.get(), static_cast<std::int64_t>(kBufferSize));
      if (n <= 0) break;  // the source ended before the zlib stream did
      r.z.next_in = r.in.get();
      r.z.avail_in = static_cast<uInt>(n);
    }
    const int rc = inflate(&r.z, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      r.ended = true;
      break;
    }
    // Z_BUF_ERROR only means no progress was possible with the present buffers; the loop then
    // fetches more input.
    if (rc != Z_OK && rc != Z_BUF_ERROR) throw EDecompressionError(ZMessage(r.z, rc));
  }
  const std::int64_t done = wanted - r.z.avail_out;
  r.position += done;
  return done;
}

std::int64_t TDecompressionStream::Write(const void*, std::int64_t) {
  throw EDecompressionError("Invalid stream operation");
}

std::int64_t TDecompressionStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  Rep& r = *rep_;
  if (origin == TSeekOrigin::soCurrent)
    offset += r.position;
  else if (origin == TSeekOrigin::soEnd)
    throw EDecompressionError("Invalid stream operation");
  if (offset == 0 && r.position != 0) {
    inflateReset(&r.z);
    // Input left from the old position must be dropped, or inflate would read it as the start of
    // the stream.
    r.z.avail_in = 0;
    r.source.SetPosition(r.start);
    r.position = 0;
    r.ended = false;
  }
  // Apart from the rewind to 0, going back is refused: from 10000, a seek to 5000 throws.
  if (offset < r.position) throw EDecompressionError("Invalid stream operation");
  char skip[4096];
  // Moves forward by inflating and discarding: from 0 to 10000 reads 4096, 4096 and 1808 bytes.
  // Running out of data before the offset throws.
  while (r.position < offset) {
    if (Read(skip, std::min<std::int64_t>(offset - r.position, sizeof skip)) == 0)
      throw EDecompressionError("Invalid stream operation");
  }
  return r.position;
}

std::int64_t TDecompressionStream::Size() { throw EDecompressionError("Invalid stream operation"); }
