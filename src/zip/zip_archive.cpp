/*
 * Finds a zip archive's central directory from the end of the file, turns it into entries, and
 * streams one entry's decompressed bytes into a caller's callback. Reads go through pread on a
 * shared descriptor, so no call depends on or moves the file position. The directory's sizes drive
 * everything: data_offset checks them against the file size, then either the deflate64 path pulls
 * the raw bytes, or libarchive gets a small synthetic one-entry zip stream through feed_read. The
 * overlap and window checks can be run on the entries beforehand without unpacking anything.
 */
#include "zip/zip_archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>

#include "store/store_errors.hpp"

namespace nuvel::zip {

namespace {

constexpr std::uint32_t EOCD_SIG = 0x06054b50, ZIP64_LOCATOR_SIG = 0x07064b50, ZIP64_EOCD_SIG = 0x06064b50,
                        CENTRAL_SIG = 0x02014b50, LOCAL_SIG = 0x04034b50;
constexpr std::size_t EOCD_SIZE = 22, CENTRAL_SIZE = 46, LOCAL_SIZE = 30;
// Caps the buffer that read_directory allocates for the directory, since its size comes from the
// archive itself.
constexpr std::uint64_t MAX_DIRECTORY_BYTES = 256ull << 20;
constexpr std::size_t CHUNK = 256 * 1024;

// Assembles the value byte by byte, so neither alignment nor the host's byte order matters: 50 4b
// gives 0x4b50. Callers must have checked that enough bytes are there.
std::uint16_t u16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }
std::uint32_t u32(const std::uint8_t* p) { return std::uint32_t(u16(p)) | std::uint32_t(u16(p + 2)) << 16; }
std::uint64_t u64(const std::uint8_t* p) { return std::uint64_t(u32(p)) | std::uint64_t(u32(p + 4)) << 32; }
void put16(std::string& s, std::uint16_t v) {
  s += char(v & 0xff);
  s += char(v >> 8);
}
void put32(std::string& s, std::uint32_t v) {
  put16(s, std::uint16_t(v));
  put16(s, std::uint16_t(v >> 16));
}
void put64(std::string& s, std::uint64_t v) {
  put32(s, std::uint32_t(v));
  put32(s, std::uint32_t(v >> 32));
}

Error damaged(const std::string& what) { return error("damaged zip archive: " + what); }

// Fills the whole buffer or fails: pread may return fewer bytes than asked, so the loop moves on
// by what it got. End of file before the buffer is full counts as damage, and a size of 0 succeeds
// without a read.
Status read_at(int fd, std::uint64_t offset, std::uint8_t* out, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::pread(fd, out, size, off_t(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return error(std::strerror(errno));
    }
    if (n == 0) return damaged("it ends early");
    out += n;
    offset += std::uint64_t(n);
    size -= std::size_t(n);
  }
  return {};
}

Result<std::uint64_t> file_size(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return error(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return error("not a zip archive");
  return std::uint64_t(st.st_size);
}

// Where an entry's compressed bytes start, from its local header.
Result<std::uint64_t> data_offset(int fd, const Entry& e, std::uint64_t size) {
  std::uint8_t h[LOCAL_SIZE];
  // The subtraction comes after the comparison, so it cannot wrap, and no sum with an offset taken
  // from the archive can overflow. The same form guards the data range below.
  if (e.local_offset > size || size - e.local_offset < LOCAL_SIZE) return damaged("an entry lies past the end");
  NUVEL_CHECK(read_at(fd, e.local_offset, h, LOCAL_SIZE));
  if (u32(h) != LOCAL_SIG) return damaged("an entry's local header is missing");
  // The name and extra lengths must come from the local header, because they may differ from the
  // central directory's. With offset 100, a 5-byte name and no extra field, data starts at 135.
  std::uint64_t start = e.local_offset + LOCAL_SIZE + u16(h + 26) + u16(h + 28);
  if (start > size || size - start < e.compressed) return damaged("an entry's data lies past the end");
  return start;
}

// The longest header declared_window looks at is a single-segment zstd frame: 5 + 4 + 8 = 17
// bytes. LZMA needs 9.
constexpr std::size_t WINDOW_HEADER_BYTES = 18;  // enough for an LZMA or zstd frame header

std::string mib(std::uint64_t bytes) {
  return bytes % (1u << 20) == 0 ? std::to_string(bytes >> 20) + " MiB" : std::to_string(bytes) + " bytes";
}

// Prefixes a header failure with the entry's readable name. A window exactly equal to the limit
// passes.
Status window_within(const Entry& e, const std::uint8_t* data, std::size_t size, std::uint64_t limit) {
  auto window = declared_window(e.method, data, size);
  if (!window) return error(decode_name(e.raw_name) + ": " + window.error_text());
  if (*window > limit)
    return error(decode_name(e.raw_name) + " needs more than " + mib(limit) + " of memory to unpack");
  return {};
}

// State that libarchive hands back to feed_read on each call. The header and buf are lent to
// libarchive by pointer, so the Feed must stay in place until the archive is freed, and pos to end
// marks the compressed bytes still to be sent.
struct Feed {
  int fd;
  const Entry& entry;
  std::uint64_t window_limit;
  std::string header;  // a one-entry local header that libarchive reads first
  bool header_sent = false;
  bool window_checked = false;
  std::optional<std::string> refused;  // libarchive words a failed read its own way: ours is kept here
  std::uint64_t pos, end;
  std::vector<std::uint8_t> buf = std::vector<std::uint8_t>(CHUNK);
};

// Answers the synthetic header on the first call and then blocks of at most CHUNK bytes. Stopping
// at end keeps libarchive from reading into whatever follows the entry in the file; 0 tells it the
// stream is over.
la_ssize_t feed_read(struct archive* a, void* data, const void** out) {
  auto* f = static_cast<Feed*>(data);
  if (!f->header_sent) {
    f->header_sent = true;
    *out = f->header.data();
    return la_ssize_t(f->header.size());
  }
  std::size_t want = std::size_t(std::min<std::uint64_t>(f->buf.size(), f->end - f->pos));
  if (want == 0) return 0;
  for (;;) {
    ssize_t n = ::pread(f->fd, f->buf.data(), want, off_t(f->pos));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      archive_set_error(a, errno, "%s", std::strerror(errno));
      return -1;
    }
    if (!f->window_checked) {
      // Judged on the very bytes the decoder is handed, before it sizes anything from them.
      f->window_checked = true;
      Status within = window_within(f->entry, f->buf.data(), std::size_t(n), f->window_limit);
      if (!within) {
        // Kept apart from libarchive's own error so that fail() in read_with_libarchive can answer
        // this exact text.
        f->refused = within.error_text();
        archive_set_error(a, ENOMEM, "%s", within.error_text().c_str());
        return -1;
      }
    }
    f->pos += std::uint64_t(n);
    *out = f->buf.data();
    return n;
  }
}

// The entry as a stream libarchive can read on its own: a local header holding the central
// directory's sizes (no data descriptor), then exactly the entry's compressed bytes.
std::string local_header_for(const Entry& e) {
  // A size of exactly 0xffffffff also needs the zip64 form, as that value in a 32-bit field means
  // "look in the extra field".
  bool zip64 = e.compressed >= 0xffffffffu || e.uncompressed >= 0xffffffffu;
  std::string h;
  put32(h, LOCAL_SIG);
  put16(h, zip64 ? 45 : 63);
  // Dropping the data descriptor bit matters: the real sizes and checksum are written here, and no
  // descriptor follows the data.
  put16(h, std::uint16_t(e.flags & 0x0002));  // keep only the LZMA end-marker flag
  put16(h, e.method);
  put16(h, 0);
  put16(h, 0x21);
  put32(h, e.crc);
  put32(h, zip64 ? 0xffffffffu : std::uint32_t(e.compressed));
  put32(h, zip64 ? 0xffffffffu : std::uint32_t(e.uncompressed));
  put16(h, 1);
  // The extra field is 4 bytes of id and length plus two 8-byte sizes, 20 in all. With the
  // one-byte name the header is 31 bytes long, or 51 with zip64.
  put16(h, zip64 ? 20 : 0);
  h += 'x';
  if (zip64) {
    put16(h, 0x0001);
    put16(h, 16);
    // Both sizes were set to all ones above, so both must appear here, uncompressed first.
    put64(h, e.uncompressed);
    put64(h, e.compressed);
  }
  return h;
}

Status read_with_libarchive(int fd, const Entry& e, std::uint64_t start, const PushBytes& push,
                            std::uint64_t window_limit) {
  Feed feed{fd, e, window_limit, local_header_for(e), false, false, std::nullopt, start, start + e.compressed};
  struct archive* a = archive_read_new();
  if (!a) return error("out of memory");
  // Frees the archive on every return path. It is declared after feed, so it is destroyed first
  // and libarchive never outlives the state it points to.
  struct Closer {
    struct archive* a;
    ~Closer() { archive_read_free(a); }
  } closer{a};
  archive_read_support_format_zip_streamable(a);
  auto fail = [&]() -> Error {
    // A window refusal comes before libarchive's text, which may describe only the failed read.
    if (feed.refused) return error(*feed.refused);
    const char* text = archive_error_string(a);
    return error(text ? text : "the zip reader failed");
  };
  if (archive_read_open(a, &feed, nullptr, feed_read, nullptr) != ARCHIVE_OK) return fail();
  struct archive_entry* entry = nullptr;
  int r = archive_read_next_header(a, &entry);
  // A warning still leaves a usable header, so only worse results stop here. In the data loop
  // below a warning is negative too and ends the read.
  if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return fail();
  std::vector<std::uint8_t> buf(CHUNK);
  for (;;) {
    la_ssize_t n = archive_read_data(a, buf.data(), buf.size());
    if (n < 0) return fail();
    if (n == 0) return {};
    NUVEL_CHECK(push(buf.data(), std::size_t(n)));
  }
}

// Feeds inflate64 only this entry's bytes and computes the checksum over its output. The checksum
// can be judged only at the end, so push has already received the data when a mismatch is
// reported; callers must not treat the content as good until this returns success.
Status read_deflate64(int fd, const Entry& e, std::uint64_t start, const PushBytes& push) {
  std::uint64_t pos = start, end = start + e.compressed;
  std::uint32_t crc = 0;
  PullBytes pull = [&](std::uint8_t* buf, std::size_t cap) -> Result<std::size_t> {
    std::size_t want = std::size_t(std::min<std::uint64_t>(cap, end - pos));
    if (want == 0) return std::size_t(0);
    NUVEL_CHECK(read_at(fd, pos, buf, want));
    pos += want;
    return want;
  };
  PushBytes checked = [&](const std::uint8_t* data, std::size_t size) -> Status {
    crc = crc32(crc, data, size);
    return push(data, size);
  };
  NUVEL_CHECK(inflate64(pull, checked));
  if (crc != e.crc) return error("damaged deflate64 data: the checksum does not match");
  return {};
}

// Indexed by byte value minus 0x80 and already in UTF-8: 0x81 is at index 1 and gives "ü".
constexpr const char* CP437_HIGH[128] = {
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å", "É", "æ", "Æ", "ô", "ö", "ò",
    "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ", "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½",
    "¼", "¡", "«", "»", "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐", "└", "┴",
    "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧", "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫",
    "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀", "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ",
    "ε", "∩", "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", "\u00a0"};

}  // namespace

// The inversion on entry and exit lets calls be chained: start with 0 and pass each result into
// the next call, and the answer equals one call over all the data. The table is built once, on
// first use.
std::uint32_t crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xff] ^ (crc >> 8);
  return ~crc;
}

std::string decode_name(const std::string& raw) {
  // The bytes alone decide, not the entry's flags. One invalid sequence makes the whole name read
  // as code page 437.
  if (store::valid_utf8(raw)) return raw;
  std::string out;
  for (unsigned char c : raw) {
    if (c < 0x80) out += char(c);
    else out += CP437_HIGH[c - 0x80];
  }
  return out;
}

Result<std::vector<Entry>> read_directory(int fd, std::uint64_t max_entries) {
  NUVEL_TRY(std::uint64_t size, file_size(fd));
  if (size < EOCD_SIZE) return error("not a zip archive");
  // The record is followed by a comment of at most 65535 bytes, so it must start within the last
  // 65557 bytes.
  std::size_t tail_size = std::size_t(std::min<std::uint64_t>(size, EOCD_SIZE + 0xffff));
  std::vector<std::uint8_t> tail(tail_size);
  NUVEL_CHECK(read_at(fd, size - tail_size, tail.data(), tail_size));
  std::size_t at = tail_size;
  // Searches backwards from the last position where a full record fits. The signature could also
  // occur by chance inside a comment, so the stated comment length must fit in the file too.
  for (std::size_t i = tail_size - EOCD_SIZE + 1; i-- > 0;) {
    if (u32(&tail[i]) == EOCD_SIG && i + EOCD_SIZE + u16(&tail[i + 20]) <= tail_size) {
      at = i;
      break;
    }
  }
  if (at == tail_size) return error("not a zip archive");
  const std::uint8_t* eocd = &tail[at];
  std::uint64_t eocd_offset = size - tail_size + at;
  std::uint64_t count = u16(eocd + 10), cd_size = u32(eocd + 12), cd_offset = u32(eocd + 16);
  if (count == 0xffff || cd_size == 0xffffffffu || cd_offset == 0xffffffffu) {
    if (eocd_offset < 20) return damaged("the zip64 directory is missing");
    std::uint8_t loc[20];
    NUVEL_CHECK(read_at(fd, eocd_offset - 20, loc, 20));
    // Without a locator the values above stand as they are: 65535 entries is also a legitimate
    // plain count.
    if (u32(loc) == ZIP64_LOCATOR_SIG) {
      std::uint64_t z = u64(loc + 8);
      std::uint8_t rec[56];
      if (z > size || size - z < 56) return damaged("the zip64 directory lies past the end");
      NUVEL_CHECK(read_at(fd, z, rec, 56));
      if (u32(rec) != ZIP64_EOCD_SIG) return damaged("the zip64 directory is missing");
      count = u64(rec + 32);
      cd_size = u64(rec + 40);
      cd_offset = u64(rec + 48);
    }
  }
  // Must come before the reserve below, which allocates by this count.
  if (count > max_entries)
    return error("the archive holds more than " + std::to_string(max_entries) + " entries");
  if (cd_offset > size || size - cd_offset < cd_size) return damaged("the directory lies past the end");
  if (cd_size > MAX_DIRECTORY_BYTES) return damaged("the directory is too large");
  std::vector<std::uint8_t> cd(cd_size);
  NUVEL_CHECK(read_at(fd, cd_offset, cd.data(), cd.size()));

  std::vector<Entry> entries;
  entries.reserve(std::size_t(count));
  std::size_t p = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (cd.size() - p < CENTRAL_SIZE || u32(&cd[p]) != CENTRAL_SIG) return damaged("the directory is cut short");
    const std::uint8_t* h = &cd[p];
    Entry e;
    e.made_by = u16(h + 4);
    e.flags = u16(h + 8);
    e.method = u16(h + 10);
    e.crc = u32(h + 16);
    e.compressed = u32(h + 20);
    e.uncompressed = u32(h + 24);
    std::size_t name_len = u16(h + 28), extra_len = u16(h + 30), comment_len = u16(h + 32);
    e.external = u32(h + 38);
    e.local_offset = u32(h + 42);
    // Keeps p within the buffer after each step, so the subtraction at the top of the loop cannot
    // wrap.
    if (cd.size() - p - CENTRAL_SIZE < name_len + extra_len + comment_len) return damaged("the directory is cut short");
    e.raw_name.assign(reinterpret_cast<const char*>(h + CENTRAL_SIZE), name_len);
    const std::uint8_t* extra = h + CENTRAL_SIZE + name_len;
    for (std::size_t x = 0; x + 4 <= extra_len;) {
      std::uint16_t id = u16(extra + x), len = u16(extra + x + 2);
      // A field that runs past the extra area ends the walk, and the entry keeps the values read
      // so far.
      if (x + 4 + len > extra_len) break;
      if (id == 0x0001) {
        const std::uint8_t* v = extra + x + 4;
        std::size_t left = len;
        // Takes the next 8 bytes only for a field that is all ones, so the order of the calls
        // matters. If only the local offset is all ones, the first value belongs to it.
        auto take = [&](std::uint64_t& field) {
          if (field != 0xffffffffu) return;
          if (left < 8) return;
          field = u64(v);
          v += 8;
          left -= 8;
        };
        take(e.uncompressed);
        take(e.compressed);
        take(e.local_offset);
      }
      x += 4 + len;
    }
    entries.push_back(std::move(e));
    p += CENTRAL_SIZE + name_len + extra_len + comment_len;
  }
  return entries;
}

Result<std::uint64_t> declared_window(std::uint16_t method, const std::uint8_t* data, std::size_t size) {
  if (method == LZMA) {
    // Version u16, properties size u16, then the properties: lc/lp/pb byte, dictionary size u32.
    if (size < 9 || u16(data + 2) < 5) return error("the LZMA header is cut short");
    return std::uint64_t(u32(data + 5));
  }
  if (method == ZSTD) {
    // A frame: magic u32, descriptor byte, [window byte], [dictionary id], [content size].
    if (size < 4 || u32(data) != 0xfd2fb528u) return std::uint64_t(0);  // not a frame the decoder sizes
    if (size < 6) return error("the zstd header is cut short");
    std::uint8_t descriptor = data[4];
    if (!(descriptor & 0x20)) {
      std::uint8_t w = data[5];
      // The high five bits are an exponent and the low three add eighths: 0x59 gives 2 MiB + 1/8
      // of it, 2.25 MiB.
      std::uint64_t base = 1ull << (10 + (w >> 3));
      return base + (base / 8) * (w & 7);
    }
    // A single segment: the window is the content size that follows any dictionary id.
    static constexpr std::size_t ID_BYTES[] = {0, 1, 2, 4}, SIZE_BYTES[] = {1, 2, 4, 8};
    std::size_t at = 5 + ID_BYTES[descriptor & 3], n = SIZE_BYTES[descriptor >> 6];
    if (size < at + n) return error("the zstd header is cut short");
    std::uint64_t content = 0;
    for (std::size_t i = n; i-- > 0;) content = content << 8 | data[at + i];
    // The two-byte form is stored less 256, so bytes 00 01 mean 512.
    return n == 2 ? content + 256 : content;
  }
  return std::uint64_t(0);
}

Status check_no_overlap(int fd, const std::vector<Entry>& entries) {
  NUVEL_TRY(std::uint64_t size, file_size(fd));
  // Each entry covers its local header and its data, [local offset, data end).
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
  spans.reserve(entries.size());
  for (const auto& e : entries) {
    // An entry that cannot be found is refused when its turn comes, after the ones before it.
    auto start = data_offset(fd, e, size);
    if (start) spans.emplace_back(e.local_offset, *start + e.compressed);
  }
  // Once sorted by start, comparing neighbours is enough: if any two spans overlap, some adjacent
  // pair does. Ends are exclusive, so [0,100) and [100,180) pass while [0,100) and [90,180) are
  // refused.
  std::sort(spans.begin(), spans.end());
  for (std::size_t i = 1; i < spans.size(); ++i)
    if (spans[i].first < spans[i - 1].second) return damaged("its entries overlap");
  return {};
}

Status check_window(int fd, const Entry& e, std::uint64_t limit) {
  // Other methods declare no window, so they return before the file is touched.
  if (e.method != LZMA && e.method != ZSTD) return {};
  NUVEL_TRY(std::uint64_t size, file_size(fd));
  NUVEL_TRY(std::uint64_t start, data_offset(fd, e, size));
  std::uint8_t head[WINDOW_HEADER_BYTES];
  std::size_t n = std::size_t(std::min<std::uint64_t>(e.compressed, sizeof head));
  NUVEL_CHECK(read_at(fd, start, head, n));
  return window_within(e, head, n, limit);
}

// The window limit applies only on the libarchive path; deflate64 has a fixed window. Push may
// have received part of the content before a failure is answered.
Status read_entry(int fd, const Entry& e, const PushBytes& push, std::uint64_t window_limit) {
  NUVEL_TRY(std::uint64_t size, file_size(fd));
  NUVEL_TRY(std::uint64_t start, data_offset(fd, e, size));
  if (e.method == DEFLATE64) return read_deflate64(fd, e, start, push);
  return read_with_libarchive(fd, e, start, push, window_limit);
}

}  // namespace nuvel::zip
