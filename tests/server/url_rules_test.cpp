#include "server/url_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/errors.h"

namespace orlamo {
namespace {

constexpr std::string_view kBase = "https://example.com/prefix";

struct Case {
  std::optional<std::string_view> input;
  const char* expected;
};

TEST(ResolveMetadataUrl, LandsBelowTheBasePath) {
  const Case cases[] = {
      {"/api/client/bootstrap/latest", "https://example.com/prefix/api/client/bootstrap/latest"},
      {"//api/client/bootstrap/latest", "https://example.com/prefix/api/client/bootstrap/latest"},
      {"api/client/bootstrap/latest", "https://example.com/prefix/api/client/bootstrap/latest"},
      {"https://meta.example.org/latest", "https://meta.example.org/latest"},
      {"HTTPS://meta.example.org/latest", "https://meta.example.org/latest"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_metadata_url(kBase, *c.input), c.expected) << *c.input;
  }
  EXPECT_EQ(resolve_metadata_url("https://example.com", "/api/client/bootstrap/latest"),
            "https://example.com/api/client/bootstrap/latest");
  // Kept as given, not even parsed.
  EXPECT_EQ(resolve_metadata_url(kBase, "https://a/x/../y"), "https://a/x/../y");
}

TEST(ResolveDownloadUrl, ResolvesAgainstTheJoinBase) {
  const Case cases[] = {
      {"https://cdn.example.net/rel/app.exe", "https://cdn.example.net/rel/app.exe"},
      {"//cdn.example.net/rel/app.exe", "https://cdn.example.net/rel/app.exe"},
      {"/files/app.exe", "https://example.com/files/app.exe"},
      {"files/app.exe", "https://example.com/prefix/files/app.exe"},
      {"../files/app.exe", "https://example.com/files/app.exe"},
      {"?v=2", "https://example.com/prefix/?v=2"},
      {"  files/app.exe\t", "https://example.com/prefix/files/app.exe"},
      {"", "https://example.com/prefix/"},
      {"   ", "https://example.com/prefix/"},
      {std::nullopt, "https://example.com/prefix/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_download_url(kBase, c.input), c.expected) << c.input.value_or("<absent>");
  }
  EXPECT_EQ(resolve_download_url("https://example.com", "files/app.exe"),
            "https://example.com/files/app.exe");
}

TEST(NormalizeDownloadUrlForPublicHost, MovesLocalHostsOntoTheBaseServer) {
  const Case cases[] = {
      {"http://localhost:8000/files/app.exe?sig=1", "https://example.com/files/app.exe?sig=1"},
      {"http://127.0.0.1:9000", "https://example.com/api/client/bootstrap/download"},
      {"http://[::1]/x#part", "https://example.com/x#part"},
      {"https://LOCALHOST/x", "https://example.com/x"},
      {"http://0.0.0.0/x?", "https://example.com/x?"},
      {"http://127.0.0.2/x", "http://127.0.0.2/x"},
      {"files/app.exe", "https://example.com/prefix/files/app.exe"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_download_url_for_public_host(kBase, *c.input), c.expected) << *c.input;
  }
  // The base URL's whole authority comes along, user information and port included.
  EXPECT_EQ(
      normalize_download_url_for_public_host("https://u@example.com:8443/p", "http://localhost/x"),
      "https://u@example.com:8443/x");
  // A base URL without an authority never lends the path's "//b" the role of a host.
  EXPECT_EQ(normalize_download_url_for_public_host("https:/p", "http://localhost:801//b"),
            "https:////b");
  EXPECT_EQ(normalize_download_url_for_public_host("https:/p", "http://localhost/b"), "https:/b");
}

TEST(SplitCsvValues, TrimsAndDropsEmptyPieces) {
  using List = std::vector<std::string>;
  EXPECT_EQ(detail::split_csv_values(" /a , ,/b,/a"), (List{"/a", "/b", "/a"}));
  EXPECT_EQ(detail::split_csv_values(" , ,, "), List{});
  EXPECT_EQ(detail::split_csv_values(""), List{});
  EXPECT_EQ(detail::split_csv_values(std::nullopt), List{});
}

TEST(BuildDownloadCandidates, AppendsResolvedFallbacksOnce) {
  using List = std::vector<std::string>;
  constexpr std::string_view kDefaultFallbacks =
      "/api/client/bootstrap/download,/download/client/windows/latest";
  EXPECT_EQ(
      build_download_candidates(kBase, "https://cdn.example.net/rel/app.exe", kDefaultFallbacks),
      (List{"https://cdn.example.net/rel/app.exe",
            "https://example.com/api/client/bootstrap/download",
            "https://example.com/download/client/windows/latest"}));
  EXPECT_EQ(build_download_candidates(kBase, "https://example.com/api/client/bootstrap/download",
                                      kDefaultFallbacks),
            (List{"https://example.com/api/client/bootstrap/download",
                  "https://example.com/download/client/windows/latest"}));
  EXPECT_EQ(build_download_candidates(kBase, "https://cdn.example.net/x", " /a , ,/b,/a"),
            (List{"https://cdn.example.net/x", "https://example.com/a", "https://example.com/b"}));
  EXPECT_EQ(build_download_candidates(kBase, "https://cdn.example.net/x", " , ,"),
            (List{"https://cdn.example.net/x"}));
  // Fallbacks are only resolved, never moved off a local host.
  EXPECT_EQ(build_download_candidates(kBase, "p", "http://localhost/x"),
            (List{"p", "http://localhost/x"}));
}

TEST(SameNetloc, ComparesAuthoritiesAsWrittenIgnoringCase) {
  EXPECT_TRUE(same_netloc("https://Example.COM/a", "http://example.com/b"));
  EXPECT_FALSE(same_netloc("https://example.com:443/a", "https://example.com/a"));
  EXPECT_FALSE(same_netloc("https://user@example.com/a", "https://example.com/a"));
  EXPECT_TRUE(same_netloc("/a", "b?x"));
}

TEST(ValidateUrlPolicy, AppliesSchemeThenHostRules) {
  struct PolicyCase {
    const char* url;
    bool require_https;
    bool allow_cross_host;
    const char* error;  // nullptr: passes
  };
  constexpr const char* kCrossHost = "Cross-host update URL is not allowed by policy";
  const PolicyCase cases[] = {
      {"https://example.com/x", true, false, nullptr},
      {"HTTPS://EXAMPLE.COM/x", true, false, nullptr},
      {"http://example.com/x", true, false, "Insecure update URL scheme is not allowed: 'http'"},
      {"http://example.com/x", false, false, nullptr},
      {"https://example.com:443/x", true, false, kCrossHost},
      {"https://cdn.example.net/x", true, false, kCrossHost},
      {"https://cdn.example.net/x", true, true, nullptr},
      {"http://cdn.example.net/x", true, true, "Insecure update URL scheme is not allowed: 'http'"},
      {"/x", true, false, "Insecure update URL scheme is not allowed: ''"},
      {"https://evil@example.com/x", true, false, kCrossHost},
  };
  for (const auto& c : cases) {
    const UrlPolicy policy{.base_url = "https://example.com",
                           .require_https = c.require_https,
                           .allow_cross_host = c.allow_cross_host};
    if (c.error == nullptr) {
      EXPECT_NO_THROW(validate_url_policy(c.url, policy)) << c.url;
      continue;
    }
    try {
      validate_url_policy(c.url, policy);
      ADD_FAILURE() << "passed " << c.url;
    } catch (const RuntimeError& error) {
      EXPECT_STREQ(error.what(), c.error) << c.url;
    }
  }
}

TEST(SafeUrlForLog, DropsSecretsQueryAndFragment) {
  const Case cases[] = {
      {"https://example.com/a/b?ticket=x#frag", "https://example.com/a/b?..."},
      {"https://example.com/a/b?", "https://example.com/a/b"},
      {"HTTPS://example.com/a#frag", "https://example.com/a"},
      {"https://user:secret@example.com:8443/a?k=v", "https://example.com:8443/a?..."},
      {"/api/x?y=1", "/api/x?..."},
      {"  https://example.com/a  ", "https://example.com/a"},
      {"", ""},
      {"  ", ""},
      {std::nullopt, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(safe_url_for_log(c.input), c.expected) << c.input.value_or("<absent>");
  }
}

TEST(UrlRules, MalformedUrlsAreValueErrors) {
  constexpr const char* kBad = "http://[::1/x";
  EXPECT_THROW(safe_url_for_log(kBad), ValueError);
  EXPECT_THROW(resolve_download_url(kBase, kBad), ValueError);
  EXPECT_THROW(resolve_metadata_url(kBase, "ftp://[zz]/x"), ValueError);
  EXPECT_THROW(normalize_download_url_for_public_host(kBase, "//[bad/x"), ValueError);
  EXPECT_THROW(same_netloc(kBad, "https://example.com"), ValueError);
  EXPECT_THROW(validate_url_policy(kBad, {.base_url = "https://example.com",
                                          .require_https = true,
                                          .allow_cross_host = false}),
               ValueError);
}

}  // namespace
}  // namespace orlamo
