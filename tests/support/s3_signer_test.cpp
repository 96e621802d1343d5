#include "support/s3_signer.h"

#include <gtest/gtest.h>

namespace qv::support {
namespace {

// The header-signing examples of the S3 documentation (examplebucket,
// 2013-05-24, the documentation's example credentials).
const Credentials kExampleCredentials{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"};
const absl::Time kExampleTime = absl::FromCivil(absl::CivilSecond(2013, 5, 24, 0, 0, 0), absl::UTCTimeZone());

struct ExampleCase {
  const char* name;
  std::string uri;
  std::string query;
  std::vector<Header> headers;
  std::string canonical_request_hash;
  std::string signature;
};

class AwsExampleTest : public ::testing::TestWithParam<ExampleCase> {};

TEST_P(AwsExampleTest, MatchesPublishedSignature) {
  const ExampleCase& c = GetParam();
  SignRequest request{"GET", c.uri, c.query, c.headers};
  Signature signed_request = SignV4(request, kExampleCredentials, "us-east-1", "s3", kExampleTime);

  EXPECT_EQ(signed_request.string_to_sign,
            "AWS4-HMAC-SHA256\n20130524T000000Z\n20130524/us-east-1/s3/aws4_request\n" + c.canonical_request_hash);
  EXPECT_EQ(signed_request.signature, c.signature);
  const std::string signed_names =
      c.headers.size() == 2 ? "host;range;x-amz-content-sha256;x-amz-date" : "host;x-amz-content-sha256;x-amz-date";
  EXPECT_EQ(signed_request.authorization,
            "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, SignedHeaders=" +
                signed_names + ", Signature=" + c.signature);
  EXPECT_EQ(request.headers[request.headers.size() - 2], Header("x-amz-content-sha256", kEmptyPayloadHash));
  EXPECT_EQ(request.headers.back(), Header("x-amz-date", "20130524T000000Z"));
}

INSTANTIATE_TEST_SUITE_P(
    S3Documentation, AwsExampleTest,
    ::testing::Values(ExampleCase{"GetObject",
                                  "/test.txt",
                                  "",
                                  {{"Host", "examplebucket.s3.amazonaws.com"}, {"Range", "bytes=0-9"}},
                                  "7344ae5b7ee6c3e7e6b0fe0640412a37625d1fbfff95c48bbb2dc43964946972",
                                  "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
                      ExampleCase{"GetBucketLifecycle",
                                  "/",
                                  "lifecycle=",
                                  {{"Host", "examplebucket.s3.amazonaws.com"}},
                                  "9766c798316ff2757b517bc739a67f6213b4ab36dd5da2f94eaebf79c77395ca",
                                  "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543"},
                      ExampleCase{"ListObjects",
                                  "/",
                                  "max-keys=2&prefix=J",
                                  {{"Host", "examplebucket.s3.amazonaws.com"}},
                                  "df57d21db20da04d7fa30298dd4488ba3a2b47ca3a489c74750e0f1e7df1b9b7",
                                  "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"}),
    [](const ::testing::TestParamInfo<ExampleCase>& test) { return std::string(test.param.name); });

TEST(UriEncode, KeepsUnreservedAndOptionallySlash) {
  EXPECT_EQ(UriEncode("map/zone 1/usemap.pgm", true), "map/zone%201/usemap.pgm");
  EXPECT_EQ(UriEncode("a/b", false), "a%2Fb");
  EXPECT_EQ(UriEncode("AZaz09-._~", false), "AZaz09-._~");
  EXPECT_EQ(UriEncode("?#&=+%\xC3\xA9", true), "%3F%23%26%3D%2B%25%C3%A9");
}

}  // namespace
}  // namespace qv::support
