/*
 * Unpacks archives assembled in memory, so a test can declare sizes, flags, windows and offsets
 * that differ from the real content. Archives go through `write_zip` into the guarded data folder,
 * are unpacked into a folder beside them, and are judged by error text, by the sorted tree of
 * names and by the bytes of the files. What is left behind tells the kinds of failure apart: a
 * refusal made up front leaves no destination, while a failure at one entry leaves the entries
 * before it. Texts are compared exactly in nearly all cases, so rewording an error means changing
 * it here too.
 */
#include "zip/extract.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <fstream>
#include <sstream>

#include "commands/test_host.hpp"
#include "store/test_support.hpp"
#include "zip/test_zip_writer.hpp"

namespace fs = std::filesystem;
using namespace nuvel;
using zip::testing::TestEntry;

namespace {

// `root` holds the guarded `data` folder and, beside it, whatever a test needs outside the guard;
// both go when `root` is removed.
struct ZipFixture : ::testing::Test {
  fs::path root, data;
  std::string D;
  path_guard::PathGuard guard;

  void SetUp() override {
    root = fs::canonical(store::make_test_dir().value());
    data = root / "data";
    fs::create_directories(data);
    D = data.string();
    ASSERT_TRUE(guard.set_data_folder(data));
  }
  void TearDown() override { fs::remove_all(root); }

  // The stream is a temporary, so the file is flushed and closed before the path is returned. A
  // name used again overwrites the earlier archive, which the looping tests rely on.
  std::string write_zip(const std::string& name, const std::vector<TestEntry>& entries) {
    std::ofstream(data / name, std::ios::binary) << zip::testing::make_zip(entries);
    return D + "/" + name;
  }
  // A file that cannot be opened reads as an empty string, so a match with non-empty text also
  // proves that the file exists.
  static std::string get(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // Every path below `dir`, relative, folders ending in "/".
  static std::vector<std::string> tree(const fs::path& dir) {
    std::vector<std::string> out;
    // A missing folder and an empty one both give an empty list; tests that must tell them apart
    // ask `fs::exists` as well.
    if (!fs::exists(dir)) return out;
    for (auto& e : fs::recursive_directory_iterator(dir))
      out.push_back(fs::relative(e.path(), dir).string() + (e.is_directory() && !e.is_symlink() ? "/" : ""));
    // Directory iteration has no fixed order, so the list is sorted to compare with a literal one.
    std::sort(out.begin(), out.end());
    return out;
  }
};

std::string text(std::size_t n) {
  std::string s;
  // The loop may overshoot by part of a line and the resize cuts back to exactly `n` bytes. The
  // lines repeat after 97, so the text packs well without being uniform.
  for (std::size_t i = 0; s.size() < n; ++i) s += "line " + std::to_string(i % 97) + " of a note\n";
  s.resize(n);
  return s;
}

}  // namespace

TEST_F(ZipFixture, EveryMethodUnpacks) {
  zip::testing::Deflate64Writer d64;
  d64.block_header(true, 1);
  for (char c : std::string("deflate64 ")) d64.fixed_literal(static_cast<unsigned char>(c));
  // The ten literals above are repeated to 65000 more bytes, 65010 in all. One match this long
  // exists only in deflate64; plain deflate stops at 258.
  d64.fixed_match(65000, 10);
  d64.end_fixed();
  std::string body = text(200000);
  struct Case {
    const char* label;
    std::uint16_t method;
  } cases[] = {{"stored", zip::STORED}, {"deflate", zip::DEFLATE}, {"bzip2", zip::BZIP2},
               {"lzma", zip::LZMA},     {"zstd", zip::ZSTD},       {"deflate64", zip::DEFLATE64}};
  for (const auto& c : cases) {
    TestEntry file{"dir\\sub\\file.txt", body, c.method};
    // Left to `pack`, this method would yield stored blocks only, so the hand-made stream is given
    // to have a Huffman block and a long match decoded.
    if (c.method == zip::DEFLATE64) {
      file.content = d64.expected;
      // `done` pads the last byte with zero bits, which it does here on a copy, leaving `d64` as
      // it was.
      file.packed = zip::testing::Deflate64Writer(d64).done();
    }
    // Besides the method, the names matter: backslashes count as separators, a leading "./" is
    // dropped, "docs/" makes an empty folder, and "x/y/" is made though no entry names it.
    std::string zip_path = write_zip(std::string(c.label) + ".zip",
                                     {{"docs/", ""}, file, {"./a.txt", "a", c.method}, {"x/y/z.md", "# z", c.method}});
    fs::path dest = data / "out" / c.label;
    auto done = zip::extract_zip_in(guard, zip_path, dest.string());
    ASSERT_TRUE(done) << c.label << ": " << done.error_text();
    EXPECT_EQ(tree(dest), (std::vector<std::string>{"a.txt", "dir/", "dir/sub/", "dir/sub/file.txt", "docs/", "x/",
                                                    "x/y/", "x/y/z.md"}))
        << c.label;
    EXPECT_EQ(get(dest / "dir" / "sub" / "file.txt"), file.content) << c.label;
    EXPECT_EQ(get(dest / "a.txt"), "a") << c.label;
  }
}

TEST_F(ZipFixture, EntriesLeavingTheDestinationAreSkippedAndLinksLandAsFiles) {
  fs::create_directories(root / "outside");
  // Skipping is not a failure, so the call still succeeds and "ok.txt", the last entry, is
  // unpacked. "a/../b" would resolve inside the destination, yet it is skipped too, because any
  // ".." part is enough.
  std::string zip_path = write_zip("escape.zip", {{"../evil.txt", "evil"},
                                                  {"/etc/x", "evil"},
                                                  {"a/../../b", "evil"},
                                                  {"a/../b", "evil"},
                                                  {"..\\win.txt", "evil"},
                                                  {"link", "/etc/passwd", zip::STORED, {}, {}, 0, true},
                                                  {"docs/up.md", "../../secret.md", zip::DEFLATE, {}, {}, 0, true},
                                                  {"ok.txt", "fine"}});
  ASSERT_TRUE(zip::extract_zip_in(guard, zip_path, D + "/dest"));
  EXPECT_EQ(tree(data / "dest"), (std::vector<std::string>{"docs/", "docs/up.md", "link", "ok.txt"}));
  // A link entry is a plain file holding the link's text; no link is made.
  EXPECT_FALSE(fs::is_symlink(data / "dest" / "link"));
  EXPECT_EQ(get(data / "dest" / "link"), "/etc/passwd");
  EXPECT_FALSE(fs::is_symlink(data / "dest" / "docs" / "up.md"));
  EXPECT_EQ(get(data / "dest" / "docs" / "up.md"), "../../secret.md");
  // One level above "dest" is where "../evil.txt", "a/../../b" and "..\win.txt" would have landed.
  EXPECT_FALSE(fs::exists(data / "evil.txt"));
  EXPECT_FALSE(fs::exists(data / "b"));
  EXPECT_FALSE(fs::exists(data / "win.txt"));

  // A link already inside the destination is never followed.
  fs::create_directory_symlink(root / "outside", data / "dest" / "sub");
  std::string through = write_zip("through.zip", {{"sub/planted.txt", "x"}});
  // The link leads to a real folder, so following it would have worked; this error shows that the
  // link itself was met where a folder was required.
  EXPECT_EQ(zip::extract_zip_in(guard, through, D + "/dest").error_text(), "Not a directory");
  EXPECT_TRUE(fs::is_empty(root / "outside"));
}

TEST_F(ZipFixture, NamesOverwritesAndFailures) {
  // The second name is written with flags 0, so zip's UTF-8 bit is clear and its bytes are read as
  // code page 437.
  std::string first = write_zip("one.zip", {{"n.txt", "first"}, {"caf\x81.md", "cp437"}});
  ASSERT_TRUE(zip::extract_zip_in(guard, first, D + "/d"));
  EXPECT_EQ(get(data / "d" / "caf\xc3\xbc.md"), "cp437");  // 0x81 is ü in code page 437
  // Unpacking over an existing file replaces it without an error.
  std::string second = write_zip("two.zip", {{"n.txt", "second"}});
  ASSERT_TRUE(zip::extract_zip_in(guard, second, D + "/d"));
  EXPECT_EQ(get(data / "d" / "n.txt"), "second");

  // Bit 0 of the flags marks the third entry as encrypted. This is refused when the entry is
  // reached: the two files before it stay and the fourth is never written.
  std::string encrypted =
      write_zip("enc.zip", {{"1.txt", "1"}, {"2.txt", "2"}, {"3.txt", "3", zip::STORED, {}, {}, 0x0001}, {"4.txt", "4"}});
  EXPECT_EQ(zip::extract_zip_in(guard, encrypted, D + "/e").error_text(),
            "3.txt is encrypted, and Nuvel cannot open encrypted archives");
  EXPECT_EQ(tree(data / "e"), (std::vector<std::string>{"1.txt", "2.txt"}));

  // An empty name is an error, unlike a name holding "..", which is passed over.
  std::string empty_name = write_zip("empty.zip", {{"", "x"}});
  EXPECT_EQ(zip::extract_zip_in(guard, empty_name, D + "/f").error_text(), "Is a directory");

  std::string corrupt = write_zip("bad.zip", {{"ok.txt", "ok", zip::DEFLATE}, {"bad.txt", text(5000), zip::DEFLATE}});
  {
    std::string bytes = get(data / "bad.zip");
    // The first match is the name in the local header, since the central directory comes last.
    // Seven bytes skip the name and twenty more reach into the packed data.
    auto at = bytes.find("bad.txt") + 7 + 20;  // inside the second entry's deflate stream
    // Flipping bits with a non-zero mask changes the byte whatever it held.
    bytes[at] = char(bytes[at] ^ 0x55);
    std::ofstream(data / "bad.zip", std::ios::binary) << bytes;
  }
  // `corrupt` is only a path, so it now names the altered file. The text is left open, because the
  // damage may show in the decoder or only in the final checks.
  EXPECT_TRUE(zip::extract_zip_in(guard, corrupt, D + "/g").error_text().size() > 0);
  EXPECT_EQ(tree(data / "g"), std::vector<std::string>{"ok.txt"});  // no half-written bad.txt, no part file

  std::ofstream(data / "not.zip") << "plain text, not an archive";
  EXPECT_EQ(zip::extract_zip_in(guard, D + "/not.zip", D + "/h").error_text(), "not a zip archive");
  // The archive is opened and recognised before the destination is made.
  EXPECT_FALSE(fs::exists(data / "h"));
}

TEST_F(ZipFixture, BombsAndLimits) {
  // 1.3 MiB from 80 bytes (the ratio is looked at from 1 MiB here, not 64): refused on its declared
  // sizes before anything is written.
  zip::Limits ratio;
  ratio.ratio_checked_from = 1u << 20;
  // Twenty matches of 65538 bytes and one literal make 1310761 bytes, just past the 1048576 from
  // which the ratio is looked at here.
  auto bomb = zip::testing::deflate64_bomb(20);
  std::string packed = bomb.done();
  std::string honest = write_zip("bomb.zip", {{"small.txt", "s"}, {"bomb.bin", bomb.expected, zip::DEFLATE64, packed}});
  EXPECT_EQ(zip::extract_zip_in(guard, honest, D + "/b1", ratio).error_text(), "bomb.bin is compressed more than 1000 to 1");
  // "small.txt" comes first and is harmless, so a check made entry by entry would have left it
  // here.
  EXPECT_FALSE(fs::exists(data / "b1"));

  // The same stream declaring 1000 bytes: stopped once it passes them, nothing of it left.
  std::string lying = write_zip("lie.zip", {{"bomb.bin", bomb.expected, zip::DEFLATE64, packed, 1000}});
  // The declared 1000 bytes lie below `ratio_checked_from`, so the early checks pass and only
  // counting the output while decoding can stop it.
  EXPECT_EQ(zip::extract_zip_in(guard, lying, D + "/b2", ratio).error_text(),
            "bomb.bin: the entry is damaged (longer than its declared size)");
  EXPECT_EQ(tree(data / "b2"), std::vector<std::string>{});

  std::string many = write_zip("many.zip", {{"1", "1"}, {"2", "2"}, {"3", "3"}});
  zip::Limits small;
  // Three entries against a limit of two. This refusal and the next two share the destination "c",
  // which is checked once at the end.
  small.entries = 2;
  EXPECT_EQ(zip::extract_zip_in(guard, many, D + "/c", small).error_text(), "the archive holds more than 2 entries");
  zip::Limits per_entry;
  per_entry.entry_bytes = 1ull << 30;
  // One stored byte declaring 1 GiB and one byte would also break the ratio, so that check is
  // moved up to 2 GiB to let the size limit answer.
  per_entry.ratio_checked_from = 2ull << 30;
  std::string big = write_zip("big.zip", {{"big", "x", zip::STORED, std::string("x"), (1ull << 30) + 1}});
  EXPECT_EQ(zip::extract_zip_in(guard, big, D + "/c", per_entry).error_text(), "big unpacks to more than 1 GiB");
  zip::Limits total;
  total.total_bytes = 1ull << 30;
  total.ratio_checked_from = total.total_bytes;
  // Each entry's 600 MiB stays below both the total and the start of the ratio check; only the
  // sum, 1200 MiB, exceeds 1 GiB.
  std::string two = write_zip("two_big.zip", {{"a", "x", zip::STORED, std::string("x"), 600u << 20},
                                              {"b", "x", zip::STORED, std::string("x"), 600u << 20}});
  EXPECT_EQ(zip::extract_zip_in(guard, two, D + "/c", total).error_text(), "the archive unpacks to more than 1 GiB");
  EXPECT_FALSE(fs::exists(data / "c"));
}

TEST_F(ZipFixture, TheCommandChecksBothPathsAndRunsOnAWorker) {
  commands::TestApp app;
  // The command uses the guard managed by the app, so permissions recorded here do not touch the
  // fixture's own `guard`.
  auto shared = std::make_shared<path_guard::PathGuard>(data);
  app.states().manage(shared);
  std::string zip_path = write_zip("c.zip", {{"a.md", "# a"}});
  fs::create_directories(root / "elsewhere");
  fs::copy_file(data / "c.zip", root / "elsewhere" / "c.zip");
  std::string outside_zip = (root / "elsewhere" / "c.zip").string();
  std::string outside_dest = (root / "elsewhere" / "dest").string();

  // Only one path is outside in each of these two calls, so each refusal can be pinned to its
  // argument.
  auto refused_zip = commands::call(app, "extract_zip", {{"zipPath", outside_zip}, {"destDir", D + "/x"}});
  EXPECT_EQ(refused_zip.answer.text, path_guard::outside_text(outside_zip));
  auto refused_dest = commands::call(app, "extract_zip", {{"zipPath", zip_path}, {"destDir", outside_dest}});
  EXPECT_EQ(refused_dest.answer.text, path_guard::outside_text(outside_dest));
  EXPECT_FALSE(fs::exists(outside_dest));

  // Recording the path lets this one archive be read from outside the data folder; the call
  // refused above then succeeds unchanged.
  ASSERT_TRUE(shared->record("open-zip", outside_zip));
  auto ok = commands::call(app, "extract_zip", {{"zipPath", outside_zip}, {"destDir", D + "/x"}});
  EXPECT_EQ(ok.answer.text, "null");
  EXPECT_EQ(get(data / "x" / "a.md"), "# a");
}

TEST_F(ZipFixture, DeclaredWindowsAreJudgedBeforeAnyDecoderIsMade) {
  // The properties are five bytes, one packed byte and a four-byte dictionary size, after a
  // four-byte prefix. Zeros follow instead of a real stream, as the refusal must come from the
  // header alone.
  auto lzma_header = [](std::uint32_t dictionary) {
    std::string h;
    zip::testing::put16(h, 0x1409);
    zip::testing::put16(h, 5);
    h += char(0x5d);
    zip::testing::put32(h, dictionary);
    return h + std::string(114, '\0');
  };
  // With descriptor 0x00 a window byte follows: 0xf8 has exponent 31, so the window is 2^(10+31)
  // bytes, 2 TiB. With 0xe0 the frame is a single segment with an eight-byte content size that
  // serves as the window; a 1 in its sixth byte means 2^40, 1 TiB.
  auto zstd_header = [](std::uint8_t descriptor, std::string rest) {
    std::string h;
    zip::testing::put32(h, 0xfd2fb528u);
    h += char(descriptor);
    return h + rest + std::string(100, '\0');
  };
  struct Case {
    const char* label;
    std::uint16_t method;
    std::string packed;
  } cases[] = {
      {"lzma declaring 3 GiB", zip::LZMA, lzma_header(0xc0000000u)},
      {"lzma declaring 4 GiB less one", zip::LZMA, lzma_header(0xffffffffu)},
      {"zstd window of 2 TiB", zip::ZSTD, zstd_header(0x00, std::string(1, char(0xf8)))},
      {"zstd single segment of 1 TiB", zip::ZSTD, zstd_header(0xe0, std::string("\0\0\0\0\0\1\0\0", 8))},
  };
  for (const auto& c : cases) {
    // "huge.bin" declares a content of one byte, so neither size nor ratio limits can answer in
    // place of the window check.
    std::string zip_path = write_zip("w.zip", {{"first.txt", "1"}, {"huge.bin", "x", c.method, c.packed}});
    EXPECT_EQ(zip::extract_zip_in(guard, zip_path, D + "/w").error_text(),
              "huge.bin needs more than 128 MiB of memory to unpack")
        << c.label;
    EXPECT_FALSE(fs::exists(data / "w")) << c.label;
  }

  // The reader itself refuses on the bytes it hands the decoder, whatever was checked before.
  std::string real = write_zip("real.zip", {{"a.txt", text(5000), zip::LZMA}, {"b.txt", text(5000), zip::ZSTD}});
  path_guard::Fd fd(::open(real.c_str(), O_RDONLY | O_CLOEXEC));
  auto entries = zip::read_directory(fd.get(), 10);
  ASSERT_TRUE(entries);
  for (const auto& e : *entries) {
    std::string out;
    zip::PushBytes push = [&](const std::uint8_t* p, std::size_t n) -> Status {
      out.append(reinterpret_cast<const char*>(p), n);
      return {};
    };
    // 1024 bytes is less than either entry's header asks for. The same entry is then read with the
    // default bound, which shows that nothing but the bound caused the refusal.
    EXPECT_EQ(zip::read_entry(fd.get(), e, push, 1024).error_text(), e.raw_name + " needs more than 1024 bytes of memory to unpack");
    // Nothing may reach `push` before the refusal; this also leaves `out` empty for the full read
    // below.
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(zip::read_entry(fd.get(), e, push)) << e.raw_name;
    EXPECT_EQ(out, text(5000));
  }
}

TEST_F(ZipFixture, APathLongerThanTheSystemTakesIsRefusedBeforeAnyFolder) {
  std::string deep;
  // Twenty parts of 250 characters and a slash make 5020 bytes, over Linux's 4096 for a path,
  // while each part stays under the 255 allowed for a name.
  for (int i = 0; i < 20; ++i) deep += std::string(250, char('a' + i)) + "/";
  // One character over the limit for a single name, in a path that is short as a whole.
  std::string long_name(256, 'n');
  // The long path is tried as a file and as a folder, the long name as the last part and as a
  // folder in the middle.
  for (const auto& name : {deep + "file.md", deep, "ok/" + long_name, "ok/" + long_name + "/inner.md"}) {
    std::string zip_path = write_zip("long.zip", {{"first.txt", "1"}, {name, name.ends_with("/") ? "" : "x"}});
    fs::remove_all(data / "l");
    EXPECT_EQ(zip::extract_zip_in(guard, zip_path, D + "/l").error_text(), "File name too long") << name.size();
    // "first.txt" precedes the refused entry and stays. "ok/" is absent, so the whole path was
    // judged before its first folder was made.
    EXPECT_EQ(tree(data / "l"), std::vector<std::string>{"first.txt"}) << name.size();
  }
}

TEST_F(ZipFixture, EntriesSharingBytesAreRefusedBeforeAnythingIsWritten) {
  // The small bomb: one deflated megabyte named by 250 entries, each well under the ratio check.
  std::string zeros(1u << 20, '\0');
  std::vector<TestEntry> shared{{"0.bin", zeros, zip::DEFLATE}};
  for (int i = 1; i < 250; ++i) {
    shared.emplace_back(std::to_string(i) + ".bin", zeros, zip::DEFLATE);
    // Index 0 and delta 0 name the first entry's own local header. The record still carries
    // matching sizes and checksum, so the overlap is its only fault.
    shared.back().points_at = {{0, 0}};
  }
  // A local header hidden inside an earlier stored entry's data, and named by a second record.
  std::string inner = zip::testing::make_zip({{"in", "payload"}});
  TestEntry quoted{"in", "payload"};
  // "outer" has a 30-byte header and a 5-byte name, so its data, and with it the hidden header,
  // begins at offset 35.
  quoted.points_at = {{0, 30 + 5}};
  std::vector<TestEntry> nested{{"outer", inner.substr(0, 30 + 2 + 7)}, quoted};
  for (const auto& [label, entries] : {std::pair{"same offset", shared}, std::pair{"inside data", nested}}) {
    std::string zip_path = write_zip("overlap.zip", entries);
    EXPECT_EQ(zip::extract_zip_in(guard, zip_path, D + "/o").error_text(), "damaged zip archive: its entries overlap")
        << label;
    EXPECT_FALSE(fs::exists(data / "o")) << label;
  }
}

TEST_F(ZipFixture, TheUnpackedFilesMustLeaveRoomOnTheirDisk) {
  // Two files of 1000 bytes: twice their 2000 (the import stores a copy) and the room kept.
  std::string two = write_zip("two.zip", {{"a", text(1000)}, {"b", text(1000)}});
  // 4000 plus 33554432 is 33558432 bytes, shown as 33.6 MB. One byte less rounds to the same text,
  // hence the odd-looking second answer; exactly this much is enough.
  constexpr std::uint64_t needed = 2 * 2000 + zip::ROOM_KEPT;
  struct Case {
    std::uint64_t free;
    const char* answer;
  } cases[] = {
      {0, "[disk-full] unpacking the archive: it needs 33.6 MB of free space, and 0 bytes is free"},
      {needed - 1, "[disk-full] unpacking the archive: it needs 33.6 MB of free space, and 33.6 MB is free"},
      {needed, ""},
  };
  for (const auto& c : cases) {
    zip::Limits limits;
    // Starts as an invalid descriptor, so the check below proves that the callback was asked, and
    // about an open folder.
    int asked = -1;
    limits.free_bytes = [&](int folder) -> Result<std::uint64_t> {
      asked = folder;
      return c.free;
    };
    fs::remove_all(data / "r");
    EXPECT_EQ(zip::extract_zip_in(guard, two, D + "/r", limits).error_text(), c.answer) << c.free;
    EXPECT_GE(asked, 0);
    // An empty answer means success, and its first character is the terminating zero.
    std::vector<std::string> unpacked = *c.answer ? std::vector<std::string>{} : std::vector<std::string>{"a", "b"};
    EXPECT_EQ(tree(data / "r"), unpacked) << c.free;
  }
  // The real disk answers too.
  path_guard::Fd folder(::open(D.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  // A descriptor opened with O_PATH, which cannot read the folder, is enough for this query.
  auto free = zip::free_bytes_at(folder.get());
  ASSERT_TRUE(free) << free.error_text();
  EXPECT_GT(*free, 0u);
}
