// The sealed-file commands through the dispatcher, with a real path guard over a temporary data
// folder and a granted folder beside it.
#include <gtest/gtest.h>
#include <sodium.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <tuple>

#include "attachcrypt/attachcrypt.hpp"
#include "attachcrypt/plaintext_cache.hpp"
#include "attachments/sealed_file.hpp"
#include "commands/test_host.hpp"
#include "path_guard/path_guard.hpp"
#include "pictures/test_convertible.hpp"
#include "pictures/test_pictures.hpp"
#include "store/states.hpp"
#include "store/test_support.hpp"

namespace nuvel::attachments {
namespace {

namespace fs = std::filesystem;
using commands::Answer;
using commands::Json;

// Standard base64 with padding, as the commands take and answer it. The encoded length libsodium
// reports counts a terminating NUL, so the string is made that long and then cut by one: 3 bytes
// need 5 characters of room and leave 4.
std::string b64(const Bytes& b) {
  std::string out(sodium_base64_encoded_len(b.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), b.data(), b.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// Each test gets a fresh root with "data", which the path guard is built over, and "outside",
// which it refuses until a test records a grant. The key and the guard are shared pointers held
// both here and by the app, so a test can change the key or add a grant between two commands and
// the next command sees it.
class FileCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = store::make_test_dir();
    ASSERT_TRUE(d.ok());
    // Resolved first, because tests compare refusal texts and a cache lookup with paths built from
    // this root. A temporary folder reached through a symbolic link would otherwise give two
    // spellings of one file.
    root_ = fs::canonical(*d);
    data_ = root_ / "data";
    outside_ = root_ / "outside";
    fs::create_directories(data_);
    fs::create_directories(outside_);
    key_ = std::make_shared<store::AttachKey>();
    set_key(5);
    app_.states().manage(key_);
    guard_ = std::make_shared<path_guard::PathGuard>(data_);
    app_.states().manage(guard_);
    // The plaintext cache is reached through free functions and not through the app, so a new app
    // alone doesn't empty it. It is cleared before and after each test to keep one test's pictures
    // from answering another's reads.
    attachcrypt::clear_attach_cache();
    png_ = pictures::testing::png_of(3, 2, [](auto x, auto y) -> std::array<std::uint8_t, 3> {
      return {std::uint8_t(x * 50), std::uint8_t(y * 90), 1};
    });
  }
  void TearDown() override {
    attachcrypt::clear_attach_cache();
    std::error_code ec;
    // The overload with an error code keeps a failed removal from throwing out of the teardown.
    fs::remove_all(root_, ec);
  }
  // Overwrites the key in place, under its lock, in the object the app already holds. A failed
  // assertion here leaves only this helper, not the test that called it.
  void set_key(std::uint8_t fill) {
    auto lock = key_->key.lock();
    ASSERT_TRUE(lock.ok());
    (**lock).fill(fill);
  }
  commands::TestAnswer run(const std::string& name, Json args) { return commands::call(app_, name, std::move(args)); }
  // For commands that must succeed. A wrong kind of answer is recorded with its text and null is
  // returned, so the test goes on and never parses an error as JSON.
  Json ok(const std::string& name, Json args) {
    auto r = run(name, std::move(args));
    EXPECT_EQ(r.answer.kind, Answer::Kind::Json) << name << ": " << r.answer.text;
    return r.answer.kind == Answer::Kind::Json ? r.json() : Json();
  }
  // For commands that must be refused. The text is returned whatever the kind, so the caller's
  // comparison shows what was answered instead.
  std::string fails(const std::string& name, Json args) {
    auto r = run(name, std::move(args));
    EXPECT_EQ(r.answer.kind, Answer::Kind::Error) << name;
    return r.answer.text;
  }
  // Only builds the path. Nothing creates the "ws/attachments/doc" folders beforehand, so the
  // first write through a command has to make them.
  std::string pic(const std::string& name = "img.png") {
    return (data_ / "ws" / "attachments" / "doc" / name).string();
  }
  // Puts bytes on disk without sealing them and without asking the guard, for files that are meant
  // to be foreign to the store.
  void write_plain(const fs::path& p, const Bytes& b) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  }

  fs::path root_, data_, outside_;
  std::shared_ptr<store::AttachKey> key_;
  std::shared_ptr<path_guard::PathGuard> guard_;
  commands::TestApp app_;
  Bytes png_;
};

TEST_F(FileCommands, WriteReadHashKindAndMetadataOfOnePicture) {
  auto hash = ok("write_binary_file", {{"path", pic()}, {"base64Data", b64(png_)}});
  // The hash answered is that of the picture's own bytes, not of the sealed file, so it can be
  // compared with a hash taken before the write.
  EXPECT_EQ(hash, sha256_hex(png_));
  // A sealed file is 44 bytes longer than its content: a picture of 100 bytes would take 144 on
  // disk.
  EXPECT_EQ(fs::file_size(pic()), png_.size() + 44);
  EXPECT_EQ(ok("read_binary_file", {{"path", pic()}}), b64(png_));
  EXPECT_EQ(ok("hash_file", {{"path", pic()}}), hash);
  EXPECT_EQ(ok("attachment_kind", {{"path", pic()}}), "png");
  auto raw = run("image_metadata", {{"path", pic()}});
  // The order is checked on the raw text, since a parsed object need not keep it. The first 9
  // characters run up to the opening quote of the hash value.
  EXPECT_EQ(raw.answer.text.substr(0, 9), R"({"hash":")");  // fields in declared order
  auto meta = raw.json();
  EXPECT_EQ(meta["w"], 3);
  EXPECT_EQ(meta["h"], 2);
  EXPECT_EQ(meta["bytes"], png_.size());
  EXPECT_TRUE(meta["blurhash"].is_string());
  // Cached under the resolved path, whatever the spelling the page used.
  EXPECT_TRUE(attachcrypt::attach_cache_get(fs::path(pic()).string()));
}

TEST_F(FileCommands, WriteAttachmentBytesByHeader) {
  commands::Headers h;
  std::string encoded;
  // Percent-encodes everything but letters and digits, so "/" travels as "%2F". The loop variable
  // is unsigned because isalnum is undefined for negative values, and a signed byte would also
  // print as more than two hex digits. The buffer holds the percent sign, two digits and the NUL.
  for (unsigned char c : pic()) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%%%02X", c);
    encoded += std::isalnum(c) ? std::string(1, char(c)) : std::string(buf);
  }
  h.add("x-nuvel-path", encoded);
  auto r = commands::call_raw(app_, "write_attachment_bytes", png_, h);
  ASSERT_EQ(r.answer.kind, Answer::Kind::Json) << r.answer.text;
  // The header route has to end in the same sealed content as the base64 command, so its answer is
  // checked against a hash read back from the file.
  EXPECT_EQ(r.json(), ok("hash_file", {{"path", pic()}}));

  auto none = commands::call_raw(app_, "write_attachment_bytes", png_, {});
  EXPECT_EQ(none.answer.text, "write_attachment_bytes needs the file's path in its header");
  commands::Headers h2;
  h2.add("x-nuvel-path", encoded);
  // 300 doesn't fit in a byte. The body must be refused as a whole, not cut to its low 8 bits.
  auto bad = commands::call(app_, "write_attachment_bytes", Json::array({1, 2, 300}), h2);
  EXPECT_EQ(bad.answer.text, "write_attachment_bytes: a body that is not bytes");
  commands::Headers rel;
  // The refusal names "relative/img.png", which shows that the header is decoded before the guard
  // judges the path.
  rel.add("x-nuvel-path", "relative%2Fimg.png");
  EXPECT_EQ(commands::call_raw(app_, "write_attachment_bytes", png_, rel).answer.text,
            "refused: relative/img.png is outside the folders Nuvel may use");
}

TEST_F(FileCommands, WriteAttachmentBytesConvertsWhenAsked) {
  auto headers = [](const std::string& path, std::optional<int> width) {
    commands::Headers h;
    h.add("x-nuvel-path", path);
    // The width is what asks for a conversion. The quality is sent in both cases, so the call
    // without a width also shows that a quality alone converts nothing.
    if (width) h.add("x-nuvel-convert-width", std::to_string(*width));
    h.add("x-nuvel-convert-quality", "80");
    return h;
  };
  auto tiff = pictures::testing::tiff_of(
      30, 10,
      [](auto x, auto y) -> std::array<std::uint8_t, 4> {
        return {std::uint8_t(x * 8), std::uint8_t(y * 20), 90, 255};
      },
      false);
  auto r = commands::call_raw(app_, "write_attachment_bytes", tiff, headers(pic("a.jpg"), 20));
  ASSERT_EQ(r.answer.kind, Answer::Kind::Json) << r.answer.text;
  EXPECT_EQ(ok("attachment_kind", {{"path", pic("a.jpg")}}), "jpeg");
  auto meta = ok("image_metadata", {{"path", pic("a.jpg")}});
  // The answered hash belongs to the JPEG that was stored, not to the TIFF that was sent.
  EXPECT_EQ(meta["hash"], r.json());
  EXPECT_EQ(meta["w"], 20);
  // The height follows the width in proportion: 10 * 20 / 30 is 6.67, rounded to 7.
  EXPECT_EQ(meta["h"], 7);

  // Without the width nothing is converted; a damaged picture is refused and nothing is written.
  ASSERT_EQ(commands::call_raw(app_, "write_attachment_bytes", tiff, headers(pic("b.tiff"), std::nullopt)).answer.kind,
            Answer::Kind::Json);
  EXPECT_EQ(ok("attachment_kind", {{"path", pic("b.tiff")}}), "tiff");
  // Half the file keeps the TIFF header but loses data, so the kind is still recognisable and the
  // failure has to come from the decoding.
  tiff.resize(tiff.size() / 2);
  auto damaged = commands::call_raw(app_, "write_attachment_bytes", tiff, headers(pic("c.jpg"), 20));
  EXPECT_EQ(damaged.answer.text, "That file isn't a readable image.");
  EXPECT_FALSE(fs::exists(pic("c.jpg")));
}

TEST_F(FileCommands, WriteAttachmentBytesSealsAnUploadSentInParts) {
  auto tiff = pictures::testing::tiff_of(
      30, 10,
      [](auto x, auto y) -> std::array<std::uint8_t, 4> {
        return {std::uint8_t(x * 8), std::uint8_t(y), 9, 255};
      },
      false);
  auto jpeg = pictures::testing::jpeg_of(300, 100, [](auto x, auto y) -> std::array<std::uint8_t, 3> {
    return {std::uint8_t(x), std::uint8_t(y * 2), 90};
  });
  // Every refusal of an upload in this test carries this one text, whether a part is missing,
  // misplaced or already used.
  const std::string broken = "The picture didn't arrive whole. Try adding it again.";
  // As the page sends them: every part and the sealing call say how to convert.
  auto part = [&](const Bytes& bytes, const std::string& upload, std::size_t at, std::size_t end, std::size_t size) {
    // Sends the bytes from `at` up to but not including `end`. The declared total is a separate
    // argument so that a test can state one that doesn't fit the bytes. The answer is returned as
    // text because it is either a number or a refusal.
    commands::Headers h;
    h.add("x-nuvel-path", pic("up.jpg"));
    h.add("x-nuvel-upload", upload);
    h.add("x-nuvel-upload-at", std::to_string(at));
    h.add("x-nuvel-upload-size", std::to_string(size));
    h.add("x-nuvel-convert-width", "20");
    return commands::call_raw(app_, "write_attachment_bytes",
                              Bytes(bytes.begin() + long(at), bytes.begin() + long(end)), h)
        .answer.text;
  };
  // The sealing call has an empty body and gives neither position nor size, only the upload's
  // name. Its own path decides where the picture lands: the parts above all name "up.jpg", yet the
  // result is read back from the name given here.
  auto seal = [&](const std::string& upload, const std::string& name) {
    commands::Headers h;
    h.add("x-nuvel-path", pic(name));
    h.add("x-nuvel-upload", upload);
    h.add("x-nuvel-convert-width", "20");
    return commands::call_raw(app_, "write_attachment_bytes", Bytes{}, h);
  };
  // A TIFF is gathered, then converted; a JPEG is narrowed as its parts arrive.
  for (const auto& [name, bytes, height] : {std::tuple{"tiff", tiff, 7}, std::tuple{"jpeg", jpeg, 7}}) {
    const std::string id = std::string("whole-") + name;
    // The last part takes the remainder of the division: 100 bytes would go as 0 to 33, 33 to 66
    // and 66 to 100.
    const std::size_t third = bytes.size() / 3;
    // Out of order, as parts sent side by side may arrive.
    // Each part answers how far a conversion has read: never past what has arrived in order.
    EXPECT_EQ(part(bytes, id, 2 * third, bytes.size(), bytes.size()), "0") << name;
    // Only an upper bound can be checked, since how far the conversion has read by the time of the
    // answer depends on timing.
    EXPECT_LE(std::stoul(part(bytes, id, 0, third, bytes.size())), third) << name;
    EXPECT_LE(std::stoul(part(bytes, id, third, 2 * third, bytes.size())), bytes.size()) << name;
    auto sealed = seal(id, id + ".jpg");
    ASSERT_EQ(sealed.answer.kind, Answer::Kind::Json) << name << ": " << sealed.answer.text;
    auto meta = ok("image_metadata", {{"path", pic(id + ".jpg")}});
    EXPECT_EQ(meta["w"], 20) << name;
    // Both pictures are three times as wide as high, so 30 x 10 and 300 x 100 alike become 20 x 7.
    EXPECT_EQ(meta["h"], height) << name;
    // Taken once: the same upload cannot be sealed twice.
    EXPECT_EQ(seal(id, "again.jpg").answer.text, broken) << name;

    // A missing part (the conversion waiting for it ends), a part past the end and a size that
    // changes are refused, and nothing is sealed.
    const std::string short_id = std::string("short-") + name;
    // Opens the upload with its true size. The next call states one byte less for the same upload,
    // which must be refused, so only the first third has arrived when the sealing is tried.
    EXPECT_LE(std::stoul(part(bytes, short_id, 0, third, bytes.size())), third) << name;
    EXPECT_EQ(part(bytes, short_id, third, bytes.size(), bytes.size() - 1), broken) << name;
    // The declared size is one third, and the part starts exactly there and runs on to the end of
    // the picture.
    EXPECT_EQ(part(bytes, std::string("past-") + name, third, bytes.size(), third), broken) << name;
    EXPECT_EQ(seal(short_id, "short.jpg").answer.text, broken) << name;
  }
  // Both rounds of the loop use these two names, so one check after it covers the TIFF and the
  // JPEG.
  EXPECT_FALSE(fs::exists(pic("short.jpg")));
  EXPECT_FALSE(fs::exists(pic("again.jpg")));
}

// A decoder may be done long before the file: bytes after the picture's end (some cameras write
// megabytes there) or damage that stops the decode. Parts then answer the whole size, so the page,
// which waits to stay a few parts ahead of the reading, sends the rest instead of waiting forever.
TEST_F(FileCommands, AnUploadWhoseDecodingEndsEarlyNeverKeepsThePageWaiting) {
  auto pixel = [](auto x, auto y) -> std::array<std::uint8_t, 3> {
    return {std::uint8_t(x), std::uint8_t(y * 2), 90};
  };
  auto jpeg = pictures::testing::jpeg_of(300, 100, pixel);
  auto png = pictures::testing::png_of(300, 100, pixel);
  auto damaged = png;
  const auto idat = std::string(damaged.begin(), damaged.end()).find("IDAT");
  ASSERT_NE(idat, std::string::npos);
  // The chunk's type name takes 4 bytes, so offset 12 lies 8 bytes into its data. The header
  // before it stays intact, and the picture is recognised before its decoding fails.
  damaged[idat + 12] ^= 0xff;  // the chunk's checksum no longer holds
  constexpr std::size_t PART = 1 << 20;
  for (const auto& [name, picture, seals] :
       {std::tuple{"jpeg", jpeg, true}, std::tuple{"png", png, true}, std::tuple{"damaged", damaged, false}}) {
    Bytes bytes = picture;
    // The picture sits at the front, followed by filler up to 6 MiB. At 300 x 100 pixels of 3
    // bytes it is about 90,000 bytes even uncompressed, so the first part of 1 MiB holds all of it
    // and the other five are filler.
    bytes.resize(6 * PART, 0x5a);
    const std::string id = std::string("early-") + name;
    auto part = [&](std::size_t at, std::size_t end) {
      commands::Headers h;
      h.add("x-nuvel-path", pic("early.jpg"));
      h.add("x-nuvel-upload", id);
      h.add("x-nuvel-upload-at", std::to_string(at));
      h.add("x-nuvel-upload-size", std::to_string(bytes.size()));
      h.add("x-nuvel-convert-width", "20");
      // A refusal is not a number, so stoul throws on it and the test fails there.
      return std::stoul(commands::call_raw(app_, "write_attachment_bytes",
                                           Bytes(bytes.begin() + long(at), bytes.begin() + long(end)), h)
                            .answer.text);
    };
    part(0, PART);
    std::size_t read = 0;
    // An empty part at position 0 adds nothing and only asks how far the reading has got. The
    // decoder needs time to finish, so the question is repeated up to 500 times, 10 ms apart,
    // which bounds the wait at about 5 seconds.
    for (int i = 0; i < 500 && read < bytes.size(); ++i) {
      read = part(0, 0);
      if (read < bytes.size()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(read, bytes.size()) << name;
    // The five remaining parts are still accepted after the decoder has stopped, and each answers
    // the whole size.
    for (std::size_t at = PART; at < bytes.size(); at += PART) EXPECT_EQ(part(at, at + PART), bytes.size()) << name;
    commands::Headers h;
    h.add("x-nuvel-path", pic(id + ".jpg"));
    h.add("x-nuvel-upload", id);
    h.add("x-nuvel-convert-width", "20");
    auto sealed = commands::call_raw(app_, "write_attachment_bytes", Bytes{}, h);
    // The damaged picture took its parts like the others. The failure shows only in the answer to
    // the sealing call, and no file is left behind.
    if (seals) {
      ASSERT_EQ(sealed.answer.kind, Answer::Kind::Json) << name << ": " << sealed.answer.text;
      EXPECT_EQ(ok("image_metadata", {{"path", pic(id + ".jpg")}})["w"], 20) << name;
    } else {
      EXPECT_EQ(sealed.answer.text, "That file isn't a readable image.") << name;
      EXPECT_FALSE(fs::exists(pic(id + ".jpg")));
    }
  }
}

TEST_F(FileCommands, RefusalsAndFailuresWriteNothing) {
  EXPECT_FALSE(fails("write_binary_file", {{"path", pic()}, {"base64Data", "not base64!"}}).empty());
  EXPECT_FALSE(fs::exists(pic()));
  std::string out = (outside_ / "x.png").string();
  EXPECT_EQ(fails("write_binary_file", {{"path", out}, {"base64Data", b64(png_)}}),
            "refused: " + out + " is outside the folders Nuvel may use");
  EXPECT_FALSE(fs::exists(out));
  // Functions taking C strings would stop at the NUL and see the path of "img.png", so a path
  // checked in full could name another file when opened. It is refused outright.
  std::string nul = pic() + std::string(1, '\0') + ".png";
  EXPECT_NE(fails("write_binary_file", {{"path", nul}, {"base64Data", b64(png_)}}).find("refused: "),
            std::string::npos);

  // A valid picture, but not sealed: the read fails on the file's opening bytes and doesn't hand
  // out the plain content.
  write_plain(pic("plain.png"), png_);
  EXPECT_EQ(fails("read_binary_file", {{"path", pic("plain.png")}}), attachcrypt::BAD_MAGIC_TEXT);
  EXPECT_EQ(fails("hash_file", {{"path", pic("missing.png")}}), "No such file or directory (os error 2)");
  ok("write_binary_file", {{"path", pic()}, {"base64Data", b64(png_)}});
  // The picture was sealed under the fill of 5 from the setup. With the key changed in place, the
  // same read must fail to open it.
  set_key(6);  // another store's key
  EXPECT_EQ(fails("read_binary_file", {{"path", pic()}}), attachcrypt::OPEN_FAILED_TEXT);
}

TEST_F(FileCommands, KindOfASealedTextIsNullAndImageKindReadsPlainFiles) {
  ok("write_binary_file", {{"path", pic("t.txt")}, {"base64Data", b64(pictures::testing::text_bytes("hello"))}});
  // A sealed file that is no picture is not an error for this command: it opens, and its kind is
  // null.
  EXPECT_TRUE(ok("attachment_kind", {{"path", pic("t.txt")}}).is_null());
  write_plain(data_ / "plain.gif", pictures::testing::text_bytes("GIF89a......"));
  EXPECT_EQ(ok("image_kind", {{"path", (data_ / "plain.gif").string()}}), "gif");
  // One byte, the first of the PNG signature. A file too short to decide has to answer null,
  // without an error and without a guess from the start of a match.
  write_plain(data_ / "short", {0x89});
  EXPECT_TRUE(ok("image_kind", {{"path", (data_ / "short").string()}}).is_null());
}

TEST_F(FileCommands, ImportChecksGrantedPicturesAndNeverTheStoreFiles) {
  // A file granted by a dialog: a picture imports, text and SVG do not.
  write_plain(outside_ / "pic.png", png_);
  write_plain(outside_ / "note.txt", pictures::testing::text_bytes("hello"));
  write_plain(outside_ / "draw.svg", pictures::testing::text_bytes("<svg xmlns='x'/>"));
  // All three files are granted alike, so the refusals below can come only from what the files
  // hold, not from where they lie.
  for (const char* f : {"pic.png", "note.txt", "draw.svg"})
    ASSERT_TRUE(guard_->record("open-zip", (outside_ / f).string()).ok());
  EXPECT_EQ(ok("import_attachment", {{"from", (outside_ / "pic.png").string()}, {"to", pic("in.png")}}), png_.size());
  EXPECT_EQ(ok("hash_file", {{"path", pic("in.png")}}), sha256_hex(png_));
  for (const char* f : {"note.txt", "draw.svg"}) {
    std::string from = (outside_ / f).string();
    EXPECT_EQ(fails("import_attachment", {{"from", from}, {"to", pic("bad")}}),
              "refused: " + from + " is not a picture Nuvel imports");
  }
  EXPECT_FALSE(fs::exists(pic("bad")));
  // Own files in the data folder import whatever they hold; the store's files never do.
  write_plain(data_ / "own.txt", pictures::testing::text_bytes("anything"));
  // The answer is the number of bytes imported, and "anything" has 8.
  EXPECT_EQ(ok("import_attachment", {{"from", (data_ / "own.txt").string()}, {"to", pic("own")}}), 8);
  // Lies in the data folder like "own.txt" just above, yet is refused.
  write_plain(data_ / "nuvel.db", pictures::testing::text_bytes("SQLite format 3"));
  EXPECT_NE(fails("import_attachment", {{"from", (data_ / "nuvel.db").string()}, {"to", pic("db")}}).find("refused: "),
            std::string::npos);
  EXPECT_FALSE(fs::exists(pic("db")));
}

TEST_F(FileCommands, PicturesBesideAnOpenedMarkdownFileImportAndNothingElseDoes) {
  // Opening a Markdown file grants its folder for inspection only; a picture there proves itself by its bytes.
  fs::create_directories(outside_ / "notes");
  write_plain(outside_ / "notes" / "page.md", pictures::testing::text_bytes("# Page\n![](pic.png)"));
  write_plain(outside_ / "notes" / "pic.png", png_);
  write_plain(outside_ / "notes" / "secret.txt", pictures::testing::text_bytes("not a picture"));
  // Only the Markdown file is recorded. The picture beside it is reached through the folder and
  // was never named in a grant.
  ASSERT_TRUE(guard_->record("open-markdown", (outside_ / "notes" / "page.md").string()).ok());
  EXPECT_EQ(ok("import_attachment", {{"from", (outside_ / "notes" / "pic.png").string()}, {"to", pic("side.png")}}),
            png_.size());
  std::string secret = (outside_ / "notes" / "secret.txt").string();
  EXPECT_EQ(fails("import_attachment", {{"from", secret}, {"to", pic("secret")}}),
            "refused: " + secret + " is not a picture Nuvel imports");
  EXPECT_FALSE(fs::exists(pic("secret")));
  // Outside every grant nothing is read at all.
  write_plain(outside_ / "elsewhere.png", png_);
  // This one is a real picture, but it lies in the parent of the granted folder, and a grant
  // doesn't reach upwards. Searching backwards from position 0 can match only at the start, so
  // this checks the prefix.
  EXPECT_EQ(fails("import_attachment", {{"from", (outside_ / "elsewhere.png").string()}, {"to", pic("x")}})
                .rfind("refused: ", 0),
            0u);
}

TEST_F(FileCommands, ExportWritesThePlainPictureIntoNewFolders) {
  ok("write_binary_file", {{"path", pic()}, {"base64Data", b64(png_)}});
  // Neither "export" nor "deep" exists yet, so the command has to create both levels.
  std::string dest = (data_ / "export" / "deep" / "p.png").string();
  EXPECT_EQ(ok("export_attachment", {{"src", pic()}, {"dest", dest}}), png_.size());
  std::ifstream in(dest, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  Bytes back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(back, png_);
}

TEST_F(FileCommands, LockedStoreAnswersArgumentsFirstThenTheKey) {
  // Takes away only the key, while the guard stays. The first call lacks both its argument and the
  // key and must complain about the argument; the second has its path, and so gets as far as the
  // key.
  app_.states().unmanage<store::AttachKey>();
  auto missing = run("attachment_kind", Json::object());
  EXPECT_NE(missing.answer.text.find("path"), std::string::npos) << missing.answer.text;
  auto locked = run("attachment_kind", {{"path", pic()}});
  EXPECT_NE(locked.answer.text.find("key"), std::string::npos) << locked.answer.text;
  app_.states().manage(key_);
}

}  // namespace
}  // namespace nuvel::attachments
