#include "server/uri.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/errors.h"

namespace orlamo {
namespace {

struct Resolution {
  const char* reference;
  const char* expected;
};

// RFC 3986 section 5.4: every normal and abnormal example.
constexpr Resolution kRfcExamples[] = {
    {"g:h", "g:h"},
    {"g", "http://a/b/c/g"},
    {"./g", "http://a/b/c/g"},
    {"g/", "http://a/b/c/g/"},
    {"/g", "http://a/g"},
    {"//g", "http://g"},
    {"?y", "http://a/b/c/d;p?y"},
    {"g?y", "http://a/b/c/g?y"},
    {"#s", "http://a/b/c/d;p?q#s"},
    {"g#s", "http://a/b/c/g#s"},
    {"g?y#s", "http://a/b/c/g?y#s"},
    {";x", "http://a/b/c/;x"},
    {"g;x", "http://a/b/c/g;x"},
    {"g;x?y#s", "http://a/b/c/g;x?y#s"},
    {"", "http://a/b/c/d;p?q"},
    {".", "http://a/b/c/"},
    {"./", "http://a/b/c/"},
    {"..", "http://a/b/"},
    {"../", "http://a/b/"},
    {"../g", "http://a/b/g"},
    {"../..", "http://a/"},
    {"../../", "http://a/"},
    {"../../g", "http://a/g"},
    {"../../../g", "http://a/g"},
    {"../../../../g", "http://a/g"},
    {"/./g", "http://a/g"},
    {"/../g", "http://a/g"},
    {"g.", "http://a/b/c/g."},
    {".g", "http://a/b/c/.g"},
    {"g..", "http://a/b/c/g.."},
    {"..g", "http://a/b/c/..g"},
    {"./../g", "http://a/b/g"},
    {"./g/.", "http://a/b/c/g/"},
    {"g/./h", "http://a/b/c/g/h"},
    {"g/../h", "http://a/b/c/h"},
    {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
    {"g;x=1/../y", "http://a/b/c/y"},
    {"g?y/./x", "http://a/b/c/g?y/./x"},
    {"g?y/../x", "http://a/b/c/g?y/../x"},
    {"g#s/./x", "http://a/b/c/g#s/./x"},
    {"g#s/../x", "http://a/b/c/g#s/../x"},
    {"http:g", "http:g"},
};

TEST(Uri, ResolvesEveryRfc3986Example) {
  const Uri base = Uri::parse("http://a/b/c/d;p?q");
  for (const auto& example : kRfcExamples) {
    EXPECT_EQ(Uri::parse(example.reference).resolve(base).to_string(), example.expected)
        << "reference '" << example.reference << "'";
  }
}

TEST(Uri, SplitsComponentsAsWritten) {
  const Uri uri = Uri::parse("HTTPS://User:Pw@Example.COM:8443/a/B;p?x=1&y#Frag");
  EXPECT_EQ(uri.scheme(), "https");
  EXPECT_TRUE(uri.has_authority());
  EXPECT_EQ(uri.authority(), "User:Pw@Example.COM:8443");
  EXPECT_EQ(uri.user_info(), "User:Pw");
  EXPECT_EQ(uri.host(), "Example.COM");
  EXPECT_EQ(uri.port_text(), "8443");
  EXPECT_EQ(uri.path(), "/a/B;p");
  EXPECT_EQ(uri.query(), "x=1&y");
  EXPECT_EQ(uri.fragment(), "Frag");
  EXPECT_EQ(uri.to_string(), "https://User:Pw@Example.COM:8443/a/B;p?x=1&y#Frag");
}

TEST(Uri, TellsAbsentFromEmptyComponents) {
  const Uri bare = Uri::parse("/x");
  EXPECT_EQ(bare.scheme(), "");
  EXPECT_FALSE(bare.has_authority());
  EXPECT_EQ(bare.authority(), "");
  EXPECT_FALSE(bare.user_info().has_value());
  EXPECT_FALSE(bare.query().has_value());
  EXPECT_FALSE(bare.fragment().has_value());

  const Uri empty_parts = Uri::parse("http://@h:/p?#");
  EXPECT_EQ(empty_parts.user_info(), "");
  EXPECT_EQ(empty_parts.port_text(), "");
  EXPECT_EQ(empty_parts.authority(), "@h:");
  EXPECT_EQ(empty_parts.query(), "");
  EXPECT_EQ(empty_parts.fragment(), "");

  const Uri file = Uri::parse("file:///etc/x");
  EXPECT_TRUE(file.has_authority());
  EXPECT_EQ(file.authority(), "");
  EXPECT_EQ(file.path(), "/etc/x");
}

TEST(Uri, Ipv6HostHasNoBrackets) {
  const Uri uri = Uri::parse("http://[::1]:9000/x");
  EXPECT_EQ(uri.host(), "::1");
  EXPECT_EQ(uri.authority(), "[::1]:9000");
  EXPECT_EQ(uri.to_string(), "http://[::1]:9000/x");
}

TEST(Uri, RejectedTextsAreValueErrors) {
  for (const char* text :
       {"http://[::1/x", "http://[zz]/x", "a b", "http://a/%zz", "http://a/\x01"}) {
    try {
      Uri::parse(text);
      ADD_FAILURE() << "accepted '" << text << "'";
    } catch (const ValueError& error) {
      EXPECT_NE(std::string(error.what()).find("Invalid URL"), std::string::npos) << error.what();
    }
  }
}

TEST(Uri, ParseErrorsDoNotRepeatSecrets) {
  try {
    Uri::parse("https://user:pw@[::1/x?ticket=s3cret#frag");
    ADD_FAILURE() << "accepted";
  } catch (const ValueError& error) {
    EXPECT_STREQ(error.what(), "Invalid URL 'https://[::1/x?...': syntax error at position 20");
  }
}

TEST(Uri, ResolvingAgainstARelativeBaseIsAValueError) {
  EXPECT_THROW(Uri::parse("g").resolve(Uri::parse("/a/b")), ValueError);
}

TEST(Uri, MovedUriKeepsItsComponents) {
  Uri first = Uri::parse("http://short/p?q");
  Uri second = std::move(first);
  EXPECT_EQ(second.host(), "short");
  EXPECT_EQ(second.query(), "q");
}

}  // namespace
}  // namespace orlamo
