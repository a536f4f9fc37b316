// Reading a call's JSON arguments: byte arrays become binary values, and
// otherwise every body reads (or is refused) exactly as the JSON reader does.
#include "platform/webview/payload.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using webview::Json;

// Equal values of equal kinds at every depth: a reader that gave 1.0 for 1
// or a signed 5 for an unsigned one would pass Json's own ==.
bool same(const Json& a, const Json& b) {
  // A kind mismatch fails at once, so 1.0 against 1, or a signed number against an unsigned one,
  // is caught at any depth.
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (size_t i = 0; i < a.size(); ++i)
        if (!same(a[i], b[i])) return false;
      return true;
    }
    case Json::value_t::object: {
      if (a.size() != b.size()) return false;
      // Both objects are walked in step, so the comparison also needs the members in the same
      // order.
      for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
        if (i.key() != j.key() || !same(*i, *j)) return false;
      return true;
    }
    default:
      // Scalars and binaries fall back to Json's own equality.
      return a == b;
  }
}

// One body through both readers: the same verdict, and the same value once
// the binaries are arrays again.
void expect_as_reader(const std::string& body) {
  // With exceptions off, a failed parse gives a discarded value instead of throwing, so
  // is_discarded is the reader's verdict.
  Json theirs = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  auto ours = webview::parse_call_args(body);
  // ASSERT stops this body here if the verdicts differ, before the values are compared.
  ASSERT_EQ(ours.ok(), !theirs.is_discarded()) << body;
  if (ours.ok()) {
    // binaries_as_arrays undoes the byte reading, so everything else must match the reader's value
    // exactly.
    EXPECT_TRUE(same(webview::binaries_as_arrays(*ours), theirs))
        << body << "\n ours: " << ours->dump() << "\n theirs: " << theirs.dump();
  }
}

TEST(CallArgs, ReadsAChunksBytesAsBinary) {
  // The 65536 numbers cover many blocks of characters read at once, so the whole length goes
  // through the byte path.
  std::string body = R"({"id":"1700000000-0","offset":65536,"bytes":[)";
  std::vector<uint8_t> bytes(65536);
  for (size_t i = 0; i < bytes.size(); ++i) {
    // The cast wraps each value into 0 to 255, so every element is a valid byte.
    bytes[i] = static_cast<uint8_t>(i * 131 + 7);
    if (i) body += ',';
    body += std::to_string(bytes[i]);
  }
  body += "]}";
  auto args = webview::parse_call_args(body);
  ASSERT_TRUE(args.ok());
  ASSERT_TRUE((*args)["bytes"].is_binary());
  EXPECT_EQ(static_cast<const std::vector<uint8_t>&>((*args)["bytes"].get_binary()), bytes);
  // The binary has no subtype, only its bytes.
  EXPECT_FALSE((*args)["bytes"].get_binary().has_subtype());
  // A number outside an array keeps its unsigned integer kind and does not become a float or a
  // signed value.
  EXPECT_TRUE((*args)["offset"].is_number_unsigned());
  EXPECT_EQ((*args)["id"], "1700000000-0");
  expect_as_reader(body);
}

TEST(CallArgs, WhichArraysBecomeBinary) {
  struct Case {
    const char* body;
    bool binary;  // whether member "b" is read as bytes
  };
  // An array becomes binary only if it is not empty and every element is an integer from 0 to 255
  // written with no sign, fraction or exponent. Whitespace, the leading byte order mark and a
  // nested object reusing the key are all allowed. Any other element keeps it an array.
  for (const auto& c : std::vector<Case>{
           {R"({"b":[0]})", true},
           {R"({"b":[255,0,9,10,99,100,199,200]})", true},
           {" {\r\n\t\"b\" :\n[ 1 ,\t2\r\n, 3 ] } \n", true},
           {R"({"a":{"b":[1]},"b":[1]})", true},
           {"\xef\xbb\xbf {\"b\":[1]}", true},  // the byte order mark the reader skips
           {R"({"b":[]})", false},              // nothing to gain; stays what it always was
           {R"({"b":[256]})", false},
           {R"({"b":[1000]})", false},
           {R"({"b":[1,-1]})", false},
           {R"({"b":[1.0]})", false},
           {R"({"b":[1e2]})", false},
           {R"({"b":[1E0]})", false},
           {R"({"b":[-0]})", false},
           {R"({"b":[1,"2"]})", false},
           {R"({"b":[1,[2]]})", false},
           {R"({"b":[1,null]})", false},
           {R"({"b":[true]})", false},
           {R"({"b":[[1]]})", false},
           {R"({"b":{"c":[1]}})", false},
       }) {
    auto args = webview::parse_call_args(c.body);
    ASSERT_TRUE(args.ok()) << c.body;
    EXPECT_EQ((*args)["b"].is_binary(), c.binary) << c.body;
    expect_as_reader(c.body);
  }
  // Only members of the top-level object: a body that is an array is not.
  auto array = webview::parse_call_args("[1,2,3]");
  ASSERT_TRUE(array.ok());
  EXPECT_TRUE(array->is_array());
}

TEST(CallArgs, RepeatedKeysKeepTheLastValueAsTheReaderDoes) {
  for (const char* body : {R"({"b":[1,2],"b":"x"})", R"({"b":"x","b":[1,2]})",
                           R"({"b":[1],"b":[2,3]})", R"({"b":[1],"\u0062":[300]})"}) {
    expect_as_reader(body);
  }
  // A byte array that comes after a string value for the same key is still read as binary.
  auto args = webview::parse_call_args(R"({"b":"x","b":[1,2]})");
  ASSERT_TRUE(args.ok());
  EXPECT_TRUE((*args)["b"].is_binary());
}

TEST(CallArgs, KeysDecodeAsTheReaderDecodesThem) {
  // Valid escapes, surrogate pairs and raw multibyte text come first, then keys the reader
  // refuses: lone or broken surrogates, short or bad hex, unknown escapes, raw control characters,
  // malformed UTF-8 and keys cut short.
  for (const char* body : {
           R"({"\"\\\/\b\f\n\r\t":[1]})",
           R"({"\u0000":[1]})",
           R"({"\u00e9\u00E9 \u2026 \u00b7":[1]})",
           R"({"\ud83d\ude00":[1]})",
           R"({"\uD83D\uDE00x":[1]})",
           "{\"caf\xc3\xa9 \xe2\x80\xa6 \xf0\x9f\x98\x80 \x7f\":[1]}",
           "{\"\xef\xbf\xbf\xf4\x8f\xbf\xbf\":[1]}",
           // refused by the reader
           R"({"\ud83d":[1]})",
           R"({"\ud83dx":[1]})",
           R"({"\ud83d\u0041":[1]})",
           R"({"\ude00":[1]})",
           R"({"\u12":[1]})",
           R"({"\u12g4":[1]})",
           R"({"\x":[1]})",
           R"({"\'":[1]})",
           "{\"a\tb\":[1]}",
           "{\"a\x01\":[1]}",
           "{\"\xc0\xaf\":[1]}",          // overlong
           "{\"\xed\xa0\x80\":[1]}",      // an encoded surrogate
           "{\"\xf4\x90\x80\x80\":[1]}",  // above U+10FFFF
           "{\"\xc3\":[1]}",              // cut short
           "{\"\x80\":[1]}",
           "{\"\xff\":[1]}",
           R"({"a)",
           R"({"a\)",
       }) {
    expect_as_reader(body);
  }
}

TEST(CallArgs, EveryOtherBodyReadsOrIsRefusedAsByTheReader) {
  // Empty bodies, non-object tops, number edge cases, broken punctuation, trailing text, comments,
  // stray byte order marks, NUL bytes and odd whitespace all have to get the reader's verdict,
  // whatever that verdict is.
  for (const std::string& body : std::vector<std::string>{
           "{}",
           " { } ",
           "null",
           "1",
           "\"x\"",
           "[]",
           "true",
           "",
           " ",
           "{",
           "}",
           "{]",
           "[}",
           "\xef\xbb\xbf{\"b\":[1]}",  // byte order mark at the start
           "{\"b\":\xef\xbb\xbf[1]}",  // and anywhere else
           "{\"a\":\xef\xbb\xbf"
           "1}",
           R"({"a":1})",
           R"({"a":-1})",
           R"({"a":1.0})",
           R"({"a":1e400})",
           R"({"a":-0})",
           R"({"a":18446744073709551615})",
           R"({"a":18446744073709551616})",
           R"({"a":-9223372036854775809})",
           R"({"a":01})",
           R"({"a":1.})",
           R"({"a":.5})",
           R"({"a":+1})",
           R"({"a":0x1})",
           R"({"a":tru})",
           R"({"a":truex})",
           R"({"a":nul})",
           R"({"a":"x\"y"})",
           R"({"a":"\ud83d"})",
           "{\"a\":\"\t\"}",
           R"({"a":{"b":[1,{"c":"]"}]}})",
           R"({"a":[1,2})",
           R"({"a":[1,2]]})",
           R"({"a":[1,2,]})",
           R"({"a":[,1]})",
           R"({"a":[1 2]})",
           R"({"a":[01]})",
           R"({"a":[1,02]})",
           R"({"a":[0255]})",
           R"({"a":[1}})",
           R"({"a":1,})",
           R"({,"a":1})",
           R"({"a" 1})",
           R"({"a":})",
           R"({"a"})",
           R"({a:1})",
           R"({'a':1})",
           R"({"a":1}{"b":2})",
           R"({"a":[1]} x)",
           R"({"a":[1]} )",
           R"({"a":[1]}/**/)",
           R"({"a":/**/[1]})",
           "{\"a\":[1]}\x00"s,
           "{\"a\":[1\x00]}"s,
           // the reader takes a NUL byte for the end of the text
           "{\"a\":[1]}\x00garbage"s,
           "{\"a\":9\x00}"s,
           "{\"a\":9\x00,\"b\":[1]}"s,
           "{\"a\":\"x\x00\"}"s,
           "\xef\xbb{}",
           "\xef{}",
           "\xef\xbb\xbf",
           "{\"a\":[1]\f}",
           "{\f\"a\":[1]}",
           "{\"a\":[1,\v2]}",
           R"({"a":[1],"b":[2],"c":[3]})",
           R"({"a":[1)",
           R"({"a":[1,)",
           R"({"a":[)",
           R"({"a":)",
           R"({"a")",
           R"({)",
       }) {
    expect_as_reader(body);
  }
}

// Bodies built from pieces a chunk body is made of, then damaged at random:
// cut short, a byte changed, a byte put in. Seeded, so a failure repeats.
class Bodies {
 public:
  explicit Bodies(uint32_t seed) : random_(seed) {}

  // One of four outcomes, each equally likely: the body intact, cut to any length from empty to
  // whole, one byte overwritten, or one byte inserted at any position including the end.
  std::string next() {
    std::string body = object(0);
    switch (pick(4)) {
      case 0:
        return body;
      case 1:
        return body.substr(0, pick(body.size() + 1));
      case 2:
        // object always returns at least "{}", so the body is never empty and pick gets a nonzero
        // bound.
        body[pick(body.size())] = any_byte();
        return body;
      default:
        body.insert(pick(body.size() + 1), 1, any_byte());
        return body;
    }
  }

 private:
  // Uniform in 0 to n - 1. n must not be zero, or n - 1 would wrap around for size_t.
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }
  char any_byte() {
    // The s literal keeps the trailing NUL inside the string, which a plain C string would cut
    // off.
    static const std::string kTelling = "{}[],:\"\\ \t\n\r0123456789-+.eEtfnu\x80\xc3\xff\x00"s;
    // Two times in three the byte comes from the list above; otherwise it is any byte at all.
    return pick(3) ? kTelling[pick(kTelling.size())] : static_cast<char>(pick(256));
  }
  std::string space() {
    // Three of the seven entries are empty, so no whitespace is the most common choice.
    static const char* kSpace[] = {"", "", "", " ", "\n", "\t ", "\r\n"};
    return kSpace[pick(std::size(kSpace))];
  }
  std::string key() {
    // Keys include an escaped "b" and raw multibyte text, so repeated keys and key decoding come
    // up often.
    static const char* kKeys[] = {
        "\"id\"",  "\"bytes\"",       "\"offset\"",         "\"b\"",   "\"\"", "\"\\u0062\"",
        "\"\\n\"", "\"caf\xc3\xa9\"", "\"\\ud83d\\ude00\"", "\"\\\"\""};
    return kKeys[pick(std::size(kKeys))];
  }
  std::string number() {
    // The numbers sit on both sides of the byte range and at the 64-bit limits, with signs,
    // fractions and exponents.
    static const char* kNumbers[] = {"0",
                                     "1",
                                     "9",
                                     "10",
                                     "99",
                                     "100",
                                     "255",
                                     "256",
                                     "999",
                                     "-1",
                                     "-0",
                                     "1.5",
                                     "1e2",
                                     "0.0",
                                     "1000",
                                     "65536",
                                     "18446744073709551615",
                                     "18446744073709551616",
                                     "-9223372036854775808"};
    return kNumbers[pick(std::size(kNumbers))];
  }
  std::string value(int depth) {
    // Below depth 2 there are eight choices, including nested objects (5 and 6) and mixed arrays
    // (7). From depth 2 on only the first five remain, none of which recurse, so nesting stays
    // bounded. Byte arrays get two choices, which doubles their share.
    switch (pick(depth < 2 ? 8 : 5)) {
      case 0:
      case 1:
        return byte_array();
      case 2:
        return number();
      case 3: {
        static const char* kOthers[] = {"\"x\"", "\"a\\\"]}\"", "true", "false", "null", "\"\""};
        return kOthers[pick(std::size(kOthers))];
      }
      case 4: {
        std::string out = "[";
        // These arrays may hold negative, fractional or too-large numbers, so they test arrays
        // that must stay arrays.
        for (size_t i = 0, n = pick(4); i < n; ++i) out += (i ? "," : "") + space() + number();
        return out + "]";
      }
      case 5:
      case 6:
        return object(depth + 1);
      default: {
        std::string out = "[";
        for (size_t i = 0, n = pick(3); i < n; ++i) out += (i ? "," : "") + value(depth + 1);
        return out + "]";
      }
    }
  }
  std::string byte_array() {
    std::string out = "[" + space();
    // Sometimes longer than the 64 characters read at once.
    for (size_t i = 0, n = pick(4) ? pick(12) : pick(80); i < n; ++i) {
      if (i) out += space() + "," + space();
      out += std::to_string(pick(256));
    }
    return out + space() + "]";
  }
  std::string object(int depth) {
    std::string out = "{" + space();
    // Up to four members, and keys may repeat.
    for (size_t i = 0, n = pick(5); i < n; ++i) {
      if (i) out += ",";
      out += space() + key() + space() + ":" + space() + value(depth) + space();
    }
    // Trailing whitespace after the object is part of what the two readers must agree on.
    return out + "}" + space();
  }

  std::mt19937 random_;
};

TEST(CallArgs, GeneratedBodiesReadAsByTheReader) {
  Bodies bodies(20240611);
  bool saw_bytes = false, saw_refusal = false;
  for (int i = 0; i < 20000; ++i) {
    std::string body = bodies.next();
    expect_as_reader(body);
    // Stops at the first mismatch so that one fault does not report thousands of times.
    if (::testing::Test::HasFailure()) return;
    auto args = webview::parse_call_args(body);
    // The body is read a second time only to record whether the run ever reached the byte reader
    // or a refusal.
    saw_refusal |= !args.ok();
    if (args.ok() && args->is_object())
      for (const Json& member : *args) saw_bytes |= member.is_binary();
  }
  // The generator must reach both the byte reader and the refusals.
  EXPECT_TRUE(saw_bytes);
  EXPECT_TRUE(saw_refusal);
}

// One fault anywhere in a long byte array, whichever block of characters
// read at once it falls in, at whatever offset the numbers sit.
TEST(CallArgs, AFaultAnywhereInALongByteArray) {
  std::string array;
  // 90 numbers reduced mod 256, each a valid byte of one to three digits, long enough to span more
  // than one 64-character block.
  for (int i = 0; i < 90; ++i) array += (i ? "," : "") + std::to_string((i * 97 + 13) % 256);
  // The two keys differ in length and spacing, which shifts the array within the body and moves
  // where block boundaries fall among the numbers.
  for (const std::string& key : {"\"b\":"s, "\"b1\" :  "s}) {
    const std::string head = "{" + key + "[";
    // The intact body must read the same before any damage is tried.
    expect_as_reader(head + array + "]}");
    for (size_t at = 0; at <= array.size(); ++at) {
      // Digits, separators, whitespace and characters that turn a number into a non-byte, or that
      // close or open an array.
      for (char c : {'0', '2', '5', '9', ',', ' ', '-', '.', 'e', ']', '['}) {
        std::string changed = array;
        // At the end position there is nothing to overwrite, so only the insertion is tried.
        if (at < array.size()) {
          changed[at] = c;
          expect_as_reader(head + changed + "]}");
        }
        std::string longer = array;
        longer.insert(at, 1, c);
        expect_as_reader(head + longer + "]}");
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
}

TEST(CallArgs, BinariesTurnBackIntoArraysAtAnyDepth) {
  // Nested inside an array, an empty binary comes back as an empty array.
  Json value = {{"a", Json::binary({1, 2})}, {"b", Json::array({Json::binary({}), 3u})}};
  EXPECT_TRUE(same(webview::binaries_as_arrays(value), Json::parse(R"({"a":[1,2],"b":[[],3]})")));
}

}  // namespace
