// Signatures of product manifests on the publisher's side: key files, release and rollout
// writing "<manifest>.sig", and verify checking every signature present.
#include "tools/publish/signing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/publish/publish_fixture.h"
#include "tools/publish/publisher.h"
#include "tools/publish/run_program.h"
#include "tools/publish/service_layout.h"
#include "tools/publish/verifier.h"
#include "trovel/manifest_signature.h"
#include "trovel/manifests.h"
#include "trovel/sha1.h"

namespace publish_test {
namespace {

using testing_support::readFile;
using testing_support::writeFile;

// Gives each test its own key pair, made by the real program. The tests pass the key file to the
// publisher and use the parsed key to work out the signatures and key names they expect.
class Signing : public PublishTest {
 public:
  // The base class has to be set up first, because the key file goes below its root folder. A
  // failed ASSERT in SetUp makes GoogleTest skip the test body, so no test runs without a usable
  // key.
  void SetUp() override {
    PublishTest::SetUp();
    keyFile = root / "signing-key.txt";
    ProgramResult const made = runProgram({STONEWICK_PUBLISH, "keygen", "--out", keyFile});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    std::string error;
    ASSERT_TRUE(publish::parseSigningKeyFile(readFile(keyFile), key, error)) << error;
  }

  // Leaving out the channel signs a release for the default one.
  publish::ReleaseOptions signedOptions(std::string const& version, std::string const& channel = "") const {
    publish::ReleaseOptions release = options(source, version);
    release.signingKey = keyFile;
    release.channel = channel;
    return release;
  }

  // Only for channel names from which productManifestPath can form a path, as the result is used
  // without a check.
  std::string channelFile(std::string const& channel) const {
    return service + "/" + *publish::productManifestPath(kManifestUrl, channel);
  }

  // The verdict on the signature beside `file`, the manifest of `channel`, as a bootstrap
  // trusting this test's key reads it.
  trovel::SignatureVerdict verdict(std::string const& file, std::string const& channel) const {
    // The address is checked along with the contents, so the channel has to be the one the file
    // was published for. With another channel the verdict is Mismatch even when the key and the
    // bytes are right.
    return trovel::checkSignature(readFile(file + ".sig"),
                                  trovel::addressPath(publish::productManifestUrl(kManifestUrl, channel)),
                                  readFile(file), {trovel::keyId(key.publicKey)});
  }

  // A rollout of launcher-core 1 to `progress` percent, signed with `signingKey`.
  publish::RolloutOptions rollout(std::int32_t progress, std::string const& signingKey) const {
    publish::RolloutOptions options;
    options.service = service;
    options.component = "launcher-core";
    options.version = "1";
    options.progress = progress;
    options.manifestUrl = kManifestUrl;
    // An empty string means that no key is given, which is how a test tries to roll out a signed
    // manifest without one.
    options.signingKey = signingKey;
    return options;
  }

  // The path handed to the program and to the options; key below holds the parsed contents of the
  // same file.
  std::string keyFile;
  publish::SigningKey key;
};

TEST_F(Signing, KeygenWritesAKeyFileOnlyItsOwnerReadsAndNeverReplacesOne) {
  // The struct keyword is needed because a function is called stat as well.
  struct stat st {};
  ASSERT_EQ(::stat(keyFile.c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions: 0600 lets the owner read and write
  // and gives nobody else access.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string const text = readFile(keyFile);
  EXPECT_NE(text.find("public: " + trovel::keyId(key.publicKey) + "\n"), std::string::npos) << text;

  // The second run names an existing file. It has to fail and leave the old text byte for byte,
  // since overwriting it would lose the secret key.
  ProgramResult const again = runProgram({STONEWICK_PUBLISH, "keygen", "--out", keyFile});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_NE(again.err.find("a key file is never replaced"), std::string::npos) << again.err;
  EXPECT_EQ(readFile(keyFile), text);

  std::string const other = root / "other-key.txt";
  // Also covers the "--out=" spelling with the value in the same argument, where the runs above
  // pass it separately.
  ProgramResult const second = runProgram({STONEWICK_PUBLISH, "keygen", "--out=" + other});
  ASSERT_EQ(second.exitCode, 0) << second.err;
  publish::SigningKey otherKey;
  std::string error;
  ASSERT_TRUE(publish::parseSigningKeyFile(readFile(other), otherKey, error)) << error;
  EXPECT_NE(otherKey.publicKey, key.publicKey) << "every key is new";
  // The output has to hold the build setting that makes a bootstrap trust the new key, ready to
  // copy.
  EXPECT_NE(second.out.find("-DSTONEWICK_MANIFEST_PUBLIC_KEYS=" + trovel::keyId(otherKey.publicKey)), std::string::npos)
      << second.out;
}

TEST_F(Signing, AKeyFileThatDoesNotHoldAKeyPairIsRefused) {
  std::string const text = readFile(keyFile);
  // A line is 73 characters: 8 for "public: ", 64 hex digits for the 32 bytes of the key, and the
  // line break. "secret: " is 8 characters long too, so the same sum fits the next line.
  std::string const publicLine = text.substr(text.find("public: "), 8 + 64 + 1);
  std::string const secretLine = text.substr(text.find("secret: "), 8 + 64 + 1);
  // A second valid pair, made in memory. Its public line is well formed, so joined with this
  // test's secret line it can be refused only because the halves do not belong together.
  publish::SigningKey stranger;
  ASSERT_TRUE(publish::generateSigningKey(stranger));
  std::string const strangerText = publish::signingKeyFileText(stranger);
  std::string const strangerPublic = strangerText.substr(strangerText.find("public: "), 8 + 64 + 1);
  struct Case {
    char const* name;
    std::string text;
    char const* error;
  };
  Case const cases[] = {
      {"no secret half", publicLine, "the secret key is missing"},
      {"no public half", secretLine, "the public key is missing"},
      {"halves of two keys", strangerPublic + secretLine, "the public key is not the one of the secret key"},
      {"a short secret", publicLine + "secret: abcd\n", "line 2: expected"},
      {"an unknown line", publicLine + secretLine + "comment without hash\n", "line 3: expected"},
  };
  for (Case const& c : cases) {
    publish::SigningKey read;
    std::string error;
    EXPECT_FALSE(publish::parseSigningKeyFile(c.text, read, error)) << c.name;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
  }
}

// Two channels are signed with one key, then the default channel is changed by a rollout, which
// has to renew that channel's signature.
TEST_F(Signing, ReleaseAndRolloutSignEveryProductManifestTheyWrite) {
  publish(signedOptions("1"));
  publish(signedOptions("1", "beta"));
  EXPECT_EQ(verdict(manifestFile(), ""), trovel::SignatureVerdict::Trusted);
  EXPECT_EQ(verdict(channelFile("beta"), "beta"), trovel::SignatureVerdict::Trusted);
  // Each signature vouches for its own address only.
  EXPECT_EQ(trovel::checkSignature(readFile(channelFile("beta") + ".sig"),
                                   trovel::addressPath(publish::productManifestUrl(kManifestUrl, "")),
                                   readFile(channelFile("beta")), {trovel::keyId(key.publicKey)}),
            trovel::SignatureVerdict::Mismatch);

  // Kept to show that the rollout writes a new signature. An Ed25519 signature depends only on the
  // key and the message, so a different one means that different contents were signed.
  std::string const before = readFile(manifestFile() + ".sig");
  std::string error;
  publish::RolloutSummary rolled;
  ASSERT_TRUE(publish::rolloutRelease(fs, rollout(40, keyFile), rolled, error)) << error;
  EXPECT_NE(readFile(manifestFile() + ".sig"), before);
  EXPECT_EQ(verdict(manifestFile(), ""), trovel::SignatureVerdict::Trusted) << "signed again as changed";

  publish::VerifyReport const report = publish::verifyService(fs, service);
  EXPECT_TRUE(report.ok()) << ::testing::PrintToString(report.problems);
  // Two manifests are signed, the default channel's and beta's, both by the same key, hence one
  // entry with the count 2.
  EXPECT_EQ(report.signingKeys, (std::map<std::string, std::size_t>{{trovel::keyId(key.publicKey), 2}}));
}

// Three attempts have to fail: a release without a key, a rollout without a key, and a release
// whose key file does not exist. Going through with the first two would leave a changed manifest
// beside a signature that no longer fits it.
TEST_F(Signing, WithoutTheKeyASignedProductManifestIsLeftAsItWas) {
  publish(signedOptions("1"));
  std::string const manifest = readFile(manifestFile());
  std::string const signature = readFile(manifestFile() + ".sig");

  publish::ReleaseSummary summary;
  std::string error;
  // Version 2 is new, so the publisher would have to change the product manifest and cannot treat
  // this as a repeat.
  EXPECT_FALSE(publish::publishRelease(fs, options(source, "2"), quiet, summary, error));
  EXPECT_NE(error.find("give --signing-key"), std::string::npos) << error;

  // Both refusals contain the same words, so the old text has to go or it could satisfy the next
  // check.
  error.clear();
  publish::RolloutSummary rolled;
  EXPECT_FALSE(publish::rolloutRelease(fs, rollout(10, ""), rolled, error));
  EXPECT_NE(error.find("give --signing-key"), std::string::npos) << error;

  publish::ReleaseOptions badKey = signedOptions("2");
  badKey.signingKey = root / "missing-key.txt";
  error.clear();
  EXPECT_FALSE(publish::publishRelease(fs, badKey, quiet, summary, error));
  EXPECT_NE(error.find("missing-key.txt"), std::string::npos) << error;

  // Compared only after all three attempts, so a write by any of them would show here.
  EXPECT_EQ(readFile(manifestFile()), manifest);
  EXPECT_EQ(readFile(manifestFile() + ".sig"), signature);
}

TEST_F(Signing, VerifyChecksEverySignaturePresent) {
  publish(signedOptions("1"));
  publish(signedOptions("1", "beta"));
  // The texts as published. The cases build their damage from them, and the loop restores from
  // them.
  std::string const manifestSig = readFile(manifestFile() + ".sig");
  std::string const betaSig = readFile(channelFile("beta") + ".sig");
  std::string const manifest = readFile(manifestFile());

  // Each case damages the service folder as it was published, then restores it.
  struct Case {
    char const* name;
    std::function<void(Signing&)> damage;
    char const* problem;
  };
  Case const cases[] = {
      {"malformed", [](Signing& t) { writeFile(t.manifestFile() + ".sig", "ed25519 00\n"); }, "is malformed"},
      {"a flipped digit",
       [&](Signing& t) {
         std::string text = manifestSig;
         // The last character is the line break, so the last digit is at size minus 2. A "0"
         // becomes "1" and anything else becomes "0": the digit always changes and stays a valid
         // one, so the signature is wrong but not malformed.
         text[text.size() - 2] = text[text.size() - 2] == '0' ? '1' : '0';
         writeFile(t.manifestFile() + ".sig", text);
       },
       "does not match it"},
      {"the manifest changed after signing, its SHA-1 record with it",
       [&](Signing& t) {
         std::string changed = manifest;
         // Searches for the version with its quotes and steps over the opening one, turning "1"
         // into "7". The text keeps its length and remains valid JSON.
         changed[changed.find("\"1\"") + 1] = '7';
         writeFile(t.manifestFile(), changed);
         // The SHA-1 record is renewed to match the changed text, so that only the signature can
         // reveal the change.
         writeFile(t.manifestFile() + ".sha1",
                   publish::sha1RecordText(trovel::SHA1::from_string(changed), "linux.json"));
       },
       "does not match it"},
      {"another channel's signature", [&](Signing& t) { writeFile(t.manifestFile() + ".sig", betaSig); },
       "does not match it"},
      {"a signature without its manifest",
       [&](Signing& t) { writeFile(t.service + "/v1/products/launcher/0123abcd/mac-os.json.sig", manifestSig); },
       "a signature without its product manifest"},
  };
  for (Case const& c : cases) {
    c.damage(*this);
    publish::VerifyReport const report = publish::verifyService(fs, service);
    EXPECT_TRUE(mentions(report, c.problem)) << c.name << ": " << ::testing::PrintToString(report.problems);
    // Exactly one problem shows that the damage is reported once and that the rest of the service
    // is still found good.
    EXPECT_EQ(report.problems.size(), 1u) << c.name << ": " << ::testing::PrintToString(report.problems);
    // Restores everything that any of the cases touches, whichever one ran. Removing the stray
    // signature does nothing when it is not there.
    writeFile(manifestFile(), manifest);
    writeFile(manifestFile() + ".sha1", publish::sha1RecordText(trovel::SHA1::from_string(manifest), "linux.json"));
    writeFile(manifestFile() + ".sig", manifestSig);
    std::filesystem::remove(service + "/v1/products/launcher/0123abcd/mac-os.json.sig");
    // Stops the test here if the restore failed, since leftover damage would be counted against
    // the next case.
    ASSERT_TRUE(publish::verifyService(fs, service).ok()) << "restored after " << c.name;
  }
}

// Goes through the real command line from end to end, where the tests above mostly call the
// library.
TEST_F(Signing, TheProgramSignsWithSigningKeyAndVerifyNamesTheKey) {
  std::vector<std::string> const release{STONEWICK_PUBLISH, "release",    "--service",     service,
                                         "--base-url",      kBaseUrl,     "--component",   "launcher-core",
                                         "--version",       "1",          "--from",        source,
                                         "--manifest-url",  kManifestUrl, "--signing-key", keyFile};
  ProgramResult const published = runProgram(release);
  ASSERT_EQ(published.exitCode, 0) << published.err;
  EXPECT_EQ(verdict(manifestFile(), ""), trovel::SignatureVerdict::Trusted);

  // No key is passed: verify gets the service folder alone and still has to name the key that
  // signed.
  ProgramResult const verified = runProgram({STONEWICK_PUBLISH, "verify", "--service", service});
  EXPECT_EQ(verified.exitCode, 0) << verified.out;
  EXPECT_NE(verified.out.find("1 of 1 product manifests signed by key " + trovel::keyId(key.publicKey) + "\n"),
            std::string::npos)
      << verified.out;
}

}  // namespace
}  // namespace publish_test
