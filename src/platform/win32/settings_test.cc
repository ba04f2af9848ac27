#include <gtest/gtest.h>
#include <windows.h>
#undef GetModuleFileName  // platform::GetModuleFileName, not the system's macro

#include "platform/crypto.h"
#include "platform/desktop_windows.h"
#include "platform/proxy_settings.h"
#include "platform/testing/scratch_folder.h"

namespace platform {
namespace {

constexpr char kSettingsKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// Sets (or, with nullptr, removes) one value of the user's Internet settings.
void SetProxyValue(const char* name, const void* value, DWORD type, DWORD size) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  if (value == nullptr) {
    RegDeleteValueA(key, name);
  } else {
    RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(value), size);
  }
  RegCloseKey(key);
}

// Changes the user's real settings: meant for a test prefix of Wine or a test machine.
TEST(WindowsSettingsTest, ProxySettingsComeFromTheRegistry) {
  const DWORD on = 1;
  const char server[] = "http=127.0.0.1:3128;https=proxy:8443";
  SetProxyValue("ProxyEnable", &on, REG_DWORD, sizeof on);
  SetProxyValue("ProxyServer", server, REG_SZ, sizeof server);
  std::optional<ProxySettings> settings = ReadUserProxySettings();
  ASSERT_TRUE(settings.has_value());
  EXPECT_TRUE(settings->enabled);
  EXPECT_EQ(settings->server, server);
  SetProxyValue("ProxyEnable", nullptr, 0, 0);
  SetProxyValue("ProxyServer", nullptr, 0, 0);
  settings = ReadUserProxySettings();
  ASSERT_TRUE(settings.has_value());
  EXPECT_FALSE(settings->enabled);
  EXPECT_EQ(settings->server, "");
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
  EXPECT_FALSE(find().has_value());  // hidden
  ShowWindow(window, SW_SHOWMINNOACTIVE);
  ASSERT_TRUE(find().has_value());
  EXPECT_EQ(find()->process_id, static_cast<int>(GetCurrentProcessId()));
  EXPECT_TRUE(find()->minimised);
  desktop.Activate(find()->id);
  EXPECT_FALSE(find()->minimised);
  DestroyWindow(window);
  desktop.Activate(reinterpret_cast<WindowId>(window));  // gone: ignored
}

std::vector<std::uint8_t> FromHex(const std::string& hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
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

TEST(WindowsCryptoTest, KeysAndSignaturesAreTheBytesOpenSslUses) {
  const Sha256Digest digest = Sha256Of(kMessage);
  EXPECT_EQ(std::vector<std::uint8_t>(digest.begin(), digest.end()),
            FromHex("c6b26eff519d43618e759c9cb5482f6cfa2775ea741fbdc87750e92c2c88beaf"));
  const P256Key key = ReadP256Key(kOpenSslKey);
  EXPECT_EQ(key.public_key, FromHex(kOpenSslPoint));
  std::vector<std::uint8_t> signature = FromHex(kOpenSslSignature);
  EXPECT_TRUE(VerifyP256(key.public_key, kMessage, signature));
  EXPECT_FALSE(VerifyP256(key.public_key, "varne release 2", signature));
  signature[5] ^= 1;
  EXPECT_FALSE(VerifyP256(key.public_key, kMessage, signature));
  EXPECT_FALSE(VerifyP256(key.public_key, kMessage, {}));
  std::vector<std::uint8_t> off_curve = key.public_key;
  off_curve[64] ^= 1;
  EXPECT_FALSE(VerifyP256(off_curve, kMessage, FromHex(kOpenSslSignature)));
  EXPECT_TRUE(VerifyP256(key.public_key, kMessage, SignP256(kOpenSslKey, kMessage)));

  // A new key is written as OpenSSL writes one, and read back to the same pair.
  const P256Key fresh = GenerateP256Key();
  EXPECT_EQ(
      fresh.private_pem.rfind("-----BEGIN PRIVATE KEY-----\nMIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEH"
                              "BG0wawIBAQQg",
                              0),
      0u);
  // Line by line as OpenSSL lays it out: 64 characters a line.
  const auto line_lengths = [](const std::string& text) {
    std::vector<std::size_t> lengths;
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1) {
      lengths.push_back(end - start);
    }
    return lengths;
  };
  EXPECT_EQ(line_lengths(fresh.private_pem), line_lengths(kOpenSslKey));
  EXPECT_EQ(ReadP256Key(fresh.private_pem).public_key, fresh.public_key);
  EXPECT_TRUE(VerifyP256(fresh.public_key, kMessage, SignP256(fresh.private_pem, kMessage)));
  EXPECT_FALSE(VerifyP256(key.public_key, kMessage, SignP256(fresh.private_pem, kMessage)));

  for (const std::string& broken : {std::string(), std::string(kOpenSslKey).substr(0, 100),
                                    std::string(kOpenSslKey).replace(40, 1, "C")}) {
    EXPECT_TRUE(ReadP256Key(broken).public_key.empty());
    EXPECT_TRUE(SignP256(broken, kMessage).empty());
  }
}

using WindowsKeyFileTest = test_support::ScratchFolderTest;

TEST_F(WindowsKeyFileTest, PrivateKeyFilesAreNeverOverwritten) {
  EXPECT_TRUE(SavePrivateKey(Path("鍵.pem"), kOpenSslKey));
  EXPECT_EQ(Get("鍵.pem"), kOpenSslKey);
  EXPECT_FALSE(SavePrivateKey(Path("鍵.pem"), "other"));
  EXPECT_EQ(Get("鍵.pem"), kOpenSslKey);
}

}  // namespace
}  // namespace platform
