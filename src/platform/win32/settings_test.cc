#include <gtest/gtest.h>
#include <windows.h>
#undef GetModuleFileName  // platform::GetModuleFileName, not the system's macro

#include <regex>

#include "platform/bitmap_file.h"
#include "platform/crypto.h"
#include "platform/desktop_windows.h"
#include "platform/proxy_settings.h"
#include "platform/testing/scratch_folder.h"
#include "platform/text.h"

namespace platform {
namespace {

// The manifest linked into every program makes UTF-8 the ANSI code page, so that every name a
// file list can hold is narrow text and no byte of a multibyte character is a backslash. Paths
// with such names are every scratch folder test's.
TEST(WindowsTextTest, NarrowTextIsUtf8AndRoundTrips) {
  ASSERT_EQ(GetACP(), static_cast<UINT>(CP_UTF8)) << "manifest not in effect";
  const std::string text = "更新ファイル\\表示 🎮 abc";
  EXPECT_EQ(AnsiToWide(text), u"更新ファイル\\表示 🎮 abc");
  EXPECT_EQ(WideToAnsi(AnsiToWide(text)), text);
  EXPECT_EQ(WideToUtf8(Utf8ToWide(text)), text);
}

TEST(WindowsSettingsTest, TopLevelWindowsOfTheDesktop) {
  WindowSystem desktop;
  const HWND window = CreateWindowExW(0, L"STATIC", L"varne", WS_OVERLAPPEDWINDOW, 0, 0, 50, 50,
                                      nullptr, nullptr, nullptr, nullptr);
  if (!desktop.HasDisplay() || window == nullptr) GTEST_SKIP() << "no desktop";
  const auto find = [&] {
    for (const TopLevelWindow& listed : desktop.ListWindows()) {
      if (listed.id == reinterpret_cast<WindowId>(window)) return std::optional(listed);
    }
    return std::optional<TopLevelWindow>();
  };
  // A hidden window is listed: a program whose windows are all hidden runs all the same.
  ASSERT_TRUE(find().has_value());
  EXPECT_TRUE(find()->hidden);
  EXPECT_EQ(find()->process_id, static_cast<int>(GetCurrentProcessId()));
  ShowWindow(window, SW_SHOWMINNOACTIVE);
  EXPECT_TRUE(find()->minimised);
  EXPECT_FALSE(find()->hidden);
  desktop.Activate(find()->id);
  EXPECT_FALSE(find()->minimised);
  // Activation brings a maximised window back to its normal state too.
  ShowWindow(window, SW_SHOWMAXIMIZED);
  ASSERT_TRUE(IsZoomed(window));
  desktop.Activate(find()->id);
  EXPECT_FALSE(IsZoomed(window));
  EXPECT_TRUE(IsWindowVisible(window));
  DestroyWindow(window);
  desktop.Activate(reinterpret_cast<WindowId>(window));  // gone: ignored
}

// The user's settings in the test prefix's registry, which is left with no proxy enabled.
TEST(WindowsSettingsTest, ProxyFromTheRegistry) {
  const char* key = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
  const auto enable = [&](DWORD on) {
    RegSetKeyValueA(HKEY_CURRENT_USER, key, "ProxyEnable", REG_DWORD, &on, sizeof on);
  };
  enable(1);
  for (const std::string server : {"ftp=a:1;http=b:2", ""}) {  // "": enabled, naming no server
    RegSetKeyValueA(HKEY_CURRENT_USER, key, "ProxyServer", REG_SZ, server.c_str(),
                    static_cast<DWORD>(server.size() + 1));
    const ProxySettings settings = ReadUserProxySettings().value();
    EXPECT_TRUE(settings.enabled && settings.server == server) << server;
  }
  // Longer than the 2048 bytes read, or no value: a direct connection.
  const std::string too_long = "http=" + std::string(2040, 'h') + ":8080";
  RegSetKeyValueA(HKEY_CURRENT_USER, key, "ProxyServer", REG_SZ, too_long.c_str(),
                  static_cast<DWORD>(too_long.size() + 1));
  EXPECT_FALSE(ReadUserProxySettings().value().enabled);
  RegDeleteKeyValueA(HKEY_CURRENT_USER, key, "ProxyServer");
  EXPECT_FALSE(ReadUserProxySettings().value().enabled);
  enable(0);
}

std::vector<std::uint8_t> FromHex(const std::string& hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

using SystemBitmapTest = test_support::ScratchFolderTest;

// A 2 x 2 picture of 8 bits a pixel through a palette of two colours, a kind of BMP that the
// skin's decoder leaves to the system, is loaded; the pixels it gives are the skin loader's test
// (DibBmpLoaderTest, ui_test), which checks them whenever the system loads the picture.
TEST_F(SystemBitmapTest, PaletteBitmapsLoadAndWhatIsNoBitmapIsRefused) {
  const std::vector<std::uint8_t> file = FromHex(
      "424d46000000000000003e0000002800000002000000020000000100080000000000000000000000000000000000"
      "020000000000000010203000ffffff000001000001000000");
  Write("skin.bmp", std::string(file.begin(), file.end()));
  EXPECT_TRUE(LoadSystemBitmap(Path("skin.bmp")).has_value());
  Write("other.bmp", "GIF89a, not a bitmap");
  EXPECT_FALSE(LoadSystemBitmap(Path("other.bmp")).has_value());
  EXPECT_FALSE(LoadSystemBitmap(Path("missing.bmp")).has_value());
}

// A key, a public point and a signature made by OpenSSL on Linux: the key files and signatures of
// the two systems are the same bytes.
constexpr char kOpenSslKey[] =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgSgkUmstV3XP2FWJ8\n"
    "8C3QAQLLmBV5eLzvtfYArFnHp0OhRANCAAS8ip8G/2G1iQqWcr7stV8/rVXjSAN9\n"
    "gLbnXs9eDKCeFmJQan+0zLKxVfT4nL5bzvVbe3lmFtbcQ+bMYdXr6XPh\n"
    "-----END PRIVATE KEY-----\n";
constexpr char kOpenSslPoint[] =
    "04bc8a9f06ff61b5890a9672beecb55f3fad55e348037d80b6e75ecf5e0ca09e1662506a7fb4ccb2b155f4f89cbe5b"
    "cef55b7b796616d6dc43e6cc61d5ebe973e1";
constexpr char kOpenSslSignature[] =
    "6D6A5B264DF70DD09D3CC6C977C76C6B1BC1D8744F2B4F82490B5AA34D390D9F"
    "7DC41D6916978E4BEF5AF5D2943F190F7CD2CE40EB21CA4A72F2758144F59A2E";
constexpr char kMessage[] = "varne release 1";

using WindowsCryptoTest = test_support::ScratchFolderTest;

// Signing, verifying and keys on one system are the release signature's tests (update_test).
TEST_F(WindowsCryptoTest, KeysAndSignaturesAreTheBytesOpenSslUses) {
  const Sha256Digest digest = Sha256Of(kMessage);
  EXPECT_EQ(std::vector<std::uint8_t>(digest.begin(), digest.end()),
            FromHex("c6b26eff519d43618e759c9cb5482f6cfa2775ea741fbdc87750e92c2c88beaf"));
  const P256Key key = ReadP256Key(kOpenSslKey);
  EXPECT_EQ(key.public_key, FromHex(kOpenSslPoint));
  std::vector<std::uint8_t> signature = FromHex(kOpenSslSignature);
  EXPECT_TRUE(VerifyP256(key.public_key, kMessage, signature));
  EXPECT_FALSE(VerifyP256(key.public_key, kMessage, {}));
  std::vector<std::uint8_t> off_curve = key.public_key;
  off_curve[64] ^= 1;
  EXPECT_FALSE(VerifyP256(off_curve, kMessage, signature));
  signature[5] ^= 1;
  EXPECT_FALSE(VerifyP256(key.public_key, kMessage, signature));

  // A new key is written as OpenSSL writes one: the same head, and 64 characters a line.
  const std::string fresh = GenerateP256Key().private_pem;
  EXPECT_TRUE(
      fresh.starts_with("-----BEGIN PRIVATE KEY-----\nMIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEH"));
  const auto layout = [](const std::string& pem) {
    return std::regex_replace(pem, std::regex("[^-\n]"), "x");
  };
  EXPECT_EQ(layout(fresh), layout(kOpenSslKey));
  for (const std::string& broken : {std::string(), std::string(kOpenSslKey).substr(0, 100),
                                    std::string(kOpenSslKey).replace(40, 1, "C")}) {
    EXPECT_TRUE(ReadP256Key(broken).public_key.empty());
    EXPECT_TRUE(SignP256(broken, kMessage).empty());
  }
  // Private key files are never overwritten.
  EXPECT_TRUE(SavePrivateKey(Path("鍵.pem"), kOpenSslKey));
  EXPECT_FALSE(SavePrivateKey(Path("鍵.pem"), "other"));
  EXPECT_EQ(Read("鍵.pem"), kOpenSslKey);
}

}  // namespace
}  // namespace platform
