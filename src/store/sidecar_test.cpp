/*
 * Runs the sidecar's parser, reader and atomic writer, mostly against real files in fresh
 * temporary folders. The first test pins the exact bytes written and reads them back, and the
 * second feeds text straight to the parser to see what is kept, dropped or refused. The last two
 * look at failures: damaged text must give Locked, a failing file-system call must give a
 * different kind, and a failed write must leave the old file as it was.
 */
#include "store/sidecar.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "store/test_support.hpp"

namespace nuvel::store {
namespace {

// The closing brace is left off so that a test can append more members, such as "params" or a
// second "type", before closing the object itself.
const char* SLOT = R"({"id":"os-keychain","type":"keychain","kdf":"hkdf-sha256","salt":"s","nonce":"n","wrapped_dek":"w")";

std::string file_text(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST(Sidecar, WritesTheTextFormAndReadsItBack) {
  auto dir = *make_test_dir();
  Sidecar s;
  // These values are shorter than the sizes the format names, which is fine here because reading
  // and writing never decode the base64.
  Slot slot{"os-keychain", "keychain", "hkdf-sha256", "c2FsdA==", "bm9uY2U=", "d3JhcA==", std::nullopt,
            "app.nuvel.desk"};
  s.slots.push_back(slot);
  auto path = dir + "/nuvel.keystore.json";
  ASSERT_TRUE(write_sidecar_atomic(path, s).ok());
  // The whole text is compared, so key order, indent and the lack of a final newline are all
  // pinned. The unset params must leave no "params" key at all.
  EXPECT_EQ(file_text(path),
            "{\n  \"version\": 1,\n  \"aead\": \"xchacha20poly1305\",\n  \"slots\": [\n    {\n"
            "      \"id\": \"os-keychain\",\n      \"type\": \"keychain\",\n      \"kdf\": \"hkdf-sha256\",\n"
            "      \"salt\": \"c2FsdA==\",\n      \"nonce\": \"bm9uY2U=\",\n      \"wrapped_dek\": \"d3JhcA==\",\n"
            "      \"service\": \"app.nuvel.desk\"\n    }\n  ]\n}");
  auto back = read_sidecar(path);
  ASSERT_TRUE(back.ok());
  ASSERT_EQ(back->slots.size(), 1u);
  EXPECT_EQ(back->slots[0].service, "app.nuvel.desk");
  EXPECT_EQ(back->slots[0].wrapped_dek, "d3JhcA==");
  s.slots.clear();
  ASSERT_TRUE(write_sidecar_atomic(path, s).ok());
  // An empty list has to be written as an empty array, not as null or a missing key, since "slots"
  // is required on reading.
  EXPECT_NE(file_text(path).find("\"slots\": []"), std::string::npos);
}

TEST(Sidecar, KeepsWhatItDoesNotUnderstandAndDropsUnknownKeys) {
  std::string text = std::string(R"({"extra":1,"version":7,"aead":"other","slots":[)") + SLOT +
                     R"(,"params":{"b":1,"a":[2]},"more":true},)" + SLOT + R"(,"params":null,"type":"x"}]})" +
                     "\n\r\n";
  // A repeated "type" in the second slot must fail; check the legal text first.
  std::string legal = std::string(R"({"extra":1,"version":7,"aead":"other","slots":[)") + SLOT +
                      R"(,"params":{"b":1,"a":[2]},"more":true},)" + SLOT + R"(,"params":null}]})" + "\n\r\n";
  auto s = parse_sidecar(legal);
  ASSERT_TRUE(s.ok()) << s.error_text();
  EXPECT_EQ(s->version, 7u);
  EXPECT_EQ(s->aead, "other");
  ASSERT_TRUE(s->slots[0].params.has_value());
  // An explicit null reads the same as a missing key: no params.
  EXPECT_FALSE(s->slots[1].params.has_value());
  auto out = *serialize_sidecar(*s);
  EXPECT_EQ(out.find("extra"), std::string::npos);
  EXPECT_EQ(out.find("more"), std::string::npos);
  EXPECT_NE(out.find("\"b\": 1"), std::string::npos);
  // "b" came before "a" in the input. A JSON type that sorts its keys would swap them, so this
  // guards the use of ordered_json for params.
  EXPECT_LT(out.find("\"b\""), out.find("\"a\""));
  EXPECT_FALSE(parse_sidecar(text).ok());

  // The array forms read like objects.
  auto arr = parse_sidecar(R"([1,"xchacha20poly1305",[["i","keychain","k","s","n","w"],["i","t","k","s","n","w",null,"svc"]]])");
  ASSERT_TRUE(arr.ok()) << arr.error_text();
  // The second slot has eight values: null in seventh place leaves params unset and the eighth is
  // the service. The first slot stops at the required six.
  EXPECT_EQ(arr->slots[1].service, "svc");
  EXPECT_FALSE(arr->slots[0].service.has_value());
}

TEST(Sidecar, UnreadableFilesAreLocked) {
  // 130 nested arrays alone go past the depth limit of 128, whatever the levels around them add.
  std::string deep = R"({"version":1,"aead":"a","slots":[)" + std::string(SLOT) + R"(,"params":)" +
                     std::string(130, '[') + std::string(130, ']') + "}]}";
  // Most texts break a single rule. 4294967296 is 2^32, one more than a u32 holds; 1e0 equals one
  // but is a floating-point number in JSON; the array slot has five values where at least six are
  // needed.
  for (std::string text : {
           std::string(""),
           std::string(R"({"version":-1,"aead":"a","slots":[]})"),
           std::string(R"({"version":1.5,"aead":"a","slots":[]})"),
           std::string(R"({"version":1e0,"aead":"a","slots":[]})"),
           std::string(R"({"version":"1","aead":"a","slots":[]})"),
           std::string(R"({"version":4294967296,"aead":"a","slots":[]})"),
           std::string(R"({"version":1,"version":1,"aead":"a","slots":[]})"),
           std::string(R"({"aead":"a","slots":[]})"),
           std::string(R"({"version":1,"aead":"a","slots":[]} x)"),
           std::string(R"({"version":1,"aead":"a","slots":[{"id":"i"}]})"),
           std::string(R"({"version":1,"aead":"a","slots":[)") + SLOT + R"(,"service":3}]})",
           std::string(R"([1,"a",[["i","t","k","s","n"]]])"),
           deep,
       }) {
    auto dir = *make_test_dir();
    std::string path = dir + "/nuvel.keystore.json";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read.
    std::ofstream(path, std::ios::binary) << text;
    auto r = read_sidecar(path);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().kind, KeyErrorKind::Locked) << text;
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with".
    EXPECT_EQ(r.error().message.rfind("keystore sidecar is unreadable: ", 0), 0u) << r.error().message;
  }
  auto dir = *make_test_dir();
  auto folder = read_sidecar(dir);  // a path that names a folder
  ASSERT_FALSE(folder.ok());
  // Here the read itself fails, not the parse. Locked is the one kind that lets reset_local_data
  // delete files, so a failed read must not be reported as that.
  EXPECT_EQ(folder.error().kind, KeyErrorKind::Unavailable);
  EXPECT_EQ(folder.error().message.rfind("read keystore sidecar: ", 0), 0u);
}

TEST(Sidecar, AFullDiskKeepsTheOldFile) {
  auto dir = *make_test_dir();
  std::string path = dir + "/nuvel.keystore.json";
  Sidecar s;
  ASSERT_TRUE(write_sidecar_atomic(path, s).ok());
  auto before = file_text(path);
  // The temporary twin leads to a device that is always full.
  ASSERT_EQ(::symlink("/dev/full", (path + ".tmp").c_str()), 0);
  // The changed version makes the new text differ from the old, so the last check would notice a
  // replaced file.
  s.version = 2;
  auto r = write_sidecar_atomic(path, s);
  ASSERT_FALSE(r.ok());
  // Writing to /dev/full fails with ENOSPC, which classify_io_error turns into DiskFull.
  EXPECT_EQ(r.error().kind, KeyErrorKind::DiskFull);
  EXPECT_EQ(r.error().display().rfind("out of disk space: write keystore tmp: ", 0), 0u) << r.error().display();
  EXPECT_EQ(file_text(path), before);
}

}  // namespace
}  // namespace nuvel::store
