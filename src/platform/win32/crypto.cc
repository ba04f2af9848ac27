// The system's bcrypt.dll behind platform/crypto.h. Keys and signatures cross in the same raw
// forms as on Linux: BCrypt's ECDSA signatures are r and s already, its key blobs hold the public
// point's X and Y (and the private scalar d). Only the private key text is encoded here, as the
// PKCS#8 document that OpenSSL writes for a P-256 key, so key files move between the systems.
#include "platform/crypto.h"

#include <windows.h>
// After windows.h, which defines its types.
#include <bcrypt.h>

#include <cstring>
#include <optional>

#include "platform/native_handle.h"
#include "platform/win32/wide.h"

namespace platform {
namespace {

constexpr std::size_t kCoordinateSize = 32;

// The system's algorithm providers, opened once; they may be used from any thread.
BCRYPT_ALG_HANDLE Provider(LPCWSTR algorithm) {
  BCRYPT_ALG_HANDLE provider = nullptr;
  return BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&provider, algorithm, nullptr, 0)) ? provider
                                                                                       : nullptr;
}

BCRYPT_ALG_HANDLE Sha256Provider() {
  static const BCRYPT_ALG_HANDLE provider = Provider(BCRYPT_SHA256_ALGORITHM);
  return provider;
}

BCRYPT_ALG_HANDLE EcdsaProvider() {
  static const BCRYPT_ALG_HANDLE provider = Provider(BCRYPT_ECDSA_P256_ALGORITHM);
  return provider;
}

class Key {
 public:
  Key() = default;
  ~Key() {
    if (handle_ != nullptr) BCryptDestroyKey(handle_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  BCRYPT_KEY_HANDLE* Out() { return &handle_; }
  BCRYPT_KEY_HANDLE Get() const { return handle_; }

 private:
  BCRYPT_KEY_HANDLE handle_ = nullptr;
};

// The parts of a P-256 key pair; `secret` is empty for a public key.
struct KeyParts {
  std::vector<std::uint8_t> point;  // 0x04, X, Y
  std::vector<std::uint8_t> secret;
};

bool Import(const KeyParts& parts, Key& key) {
  const bool is_private = !parts.secret.empty();
  BCRYPT_ECCKEY_BLOB header{is_private ? static_cast<ULONG>(BCRYPT_ECDSA_PRIVATE_P256_MAGIC)
                                       : static_cast<ULONG>(BCRYPT_ECDSA_PUBLIC_P256_MAGIC),
                            kCoordinateSize};
  std::vector<std::uint8_t> blob(sizeof header);
  std::memcpy(blob.data(), &header, sizeof header);
  blob.insert(blob.end(), parts.point.begin() + 1, parts.point.end());
  blob.insert(blob.end(), parts.secret.begin(), parts.secret.end());
  return EcdsaProvider() != nullptr &&
         BCRYPT_SUCCESS(BCryptImportKeyPair(
             EcdsaProvider(), nullptr, is_private ? BCRYPT_ECCPRIVATE_BLOB : BCRYPT_ECCPUBLIC_BLOB,
             key.Out(), blob.data(), static_cast<ULONG>(blob.size()), 0));
}

// --- The private key document -------------------------------------------------------------------

// PKCS#8 PrivateKeyInfo for id-ecPublicKey on prime256v1, up to the private scalar; the public
// point follows the scalar under [1].
constexpr std::uint8_t kPkcs8Head[] = {0x30, 0x81, 0x87, 0x02, 0x01, 0x00, 0x30, 0x13, 0x06,
                                       0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01, 0x06,
                                       0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07,
                                       0x04, 0x6d, 0x30, 0x6b, 0x02, 0x01, 0x01, 0x04, 0x20};
constexpr std::uint8_t kPublicPointHead[] = {0xa1, 0x44, 0x03, 0x42, 0x00};
constexpr std::uint8_t kEcPublicKeyOid[] = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01};
constexpr std::uint8_t kPrime256v1Oid[] = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};

// One DER element at a time; every read checks that it stays inside its bytes.
class DerReader {
 public:
  DerReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  // The contents of the next element when it has the tag; nothing (and no move) otherwise.
  std::optional<DerReader> Next(std::uint8_t tag) {
    if (pos_ + 2 > size_ || data_[pos_] != tag) return std::nullopt;
    std::size_t at = pos_ + 1;
    std::size_t length = data_[at++];
    if (length & 0x80) {
      const std::size_t bytes = length & 0x7f;
      if (bytes == 0 || bytes > 2 || at + bytes > size_) return std::nullopt;
      length = 0;
      for (std::size_t i = 0; i < bytes; ++i) length = (length << 8) | data_[at++];
    }
    if (length > size_ - at) return std::nullopt;
    pos_ = at + length;
    return DerReader(data_ + at, length);
  }
  bool Is(const std::uint8_t* bytes, std::size_t size) const {
    return size == size_ && std::memcmp(data_, bytes, size) == 0;
  }
  std::vector<std::uint8_t> Bytes() const { return {data_, data_ + size_}; }
  bool AtEnd() const { return pos_ == size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// ECPrivateKey (SEC 1): version 1, the scalar, the curve (optional here, as inside PKCS#8), the
// public point.
std::optional<KeyParts> ReadEcPrivateKey(DerReader key) {
  auto body = key.Next(0x30);
  if (!body) return std::nullopt;
  const auto version = body->Next(0x02);
  auto secret = body->Next(0x04);
  if (!version || !secret || secret->Bytes().size() != kCoordinateSize) return std::nullopt;
  if (auto parameters = body->Next(0xa0)) {
    const auto curve = parameters->Next(0x06);
    if (!curve || !curve->Is(kPrime256v1Oid, sizeof kPrime256v1Oid)) return std::nullopt;
  }
  auto tagged = body->Next(0xa1);
  auto bits = tagged ? tagged->Next(0x03) : std::nullopt;
  if (!bits) return std::nullopt;
  std::vector<std::uint8_t> point = bits->Bytes();
  if (point.size() != kP256PublicKeySize + 1 || point[0] != 0 || point[1] != 0x04) {
    return std::nullopt;
  }
  point.erase(point.begin());
  return KeyParts{point, secret->Bytes()};
}

// PKCS#8 PrivateKeyInfo with an EC key on prime256v1.
std::optional<KeyParts> ReadPkcs8(DerReader document) {
  auto info = document.Next(0x30);
  if (!info || !info->Next(0x02)) return std::nullopt;
  auto algorithm = info->Next(0x30);
  const auto kind = algorithm ? algorithm->Next(0x06) : std::nullopt;
  const auto curve = algorithm ? algorithm->Next(0x06) : std::nullopt;
  if (!kind || !kind->Is(kEcPublicKeyOid, sizeof kEcPublicKeyOid) || !curve ||
      !curve->Is(kPrime256v1Oid, sizeof kPrime256v1Oid)) {
    return std::nullopt;
  }
  const auto key = info->Next(0x04);
  return key ? ReadEcPrivateKey(*key) : std::nullopt;
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Base64Lines(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::uint32_t group = (bytes[i] << 16) | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) |
                                (i + 2 < bytes.size() ? bytes[i + 2] : 0);
    for (std::size_t k = 0; k < 4; ++k) {
      text += i + k <= bytes.size() ? kBase64[(group >> (18 - 6 * k)) & 63] : '=';
    }
    if (text.size() % 65 == 64) text += '\n';
  }
  if (!text.empty() && text.back() != '\n') text += '\n';
  return text;
}

std::optional<std::vector<std::uint8_t>> FromBase64(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  std::uint32_t group = 0;
  int bits = 0;
  for (const char c : text) {
    if (c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
    if (c == '=') break;
    const char* digit = std::strchr(kBase64, c);
    if (digit == nullptr || c == '\0') return std::nullopt;
    group = (group << 6) | static_cast<std::uint32_t>(digit - kBase64);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<std::uint8_t>(group >> bits));
    }
  }
  return bytes;
}

// The DER bytes between a PEM text's BEGIN and END lines of the given label.
std::optional<std::vector<std::uint8_t>> PemBody(const std::string& pem, const std::string& label) {
  const std::string begin = "-----BEGIN " + label + "-----";
  const std::string end = "-----END " + label + "-----";
  const std::size_t start = pem.find(begin);
  const std::size_t stop = pem.find(end);
  if (start == std::string::npos || stop == std::string::npos || stop < start) return std::nullopt;
  return FromBase64(
      std::string_view(pem).substr(start + begin.size(), stop - start - begin.size()));
}

std::optional<KeyParts> KeyFromPem(const std::string& pem) {
  if (const auto der = PemBody(pem, "PRIVATE KEY")) {
    return ReadPkcs8(DerReader(der->data(), der->size()));
  }
  if (const auto der = PemBody(pem, "EC PRIVATE KEY")) {
    return ReadEcPrivateKey(DerReader(der->data(), der->size()));
  }
  return std::nullopt;
}

std::string PemOf(const KeyParts& key) {
  std::vector<std::uint8_t> der(std::begin(kPkcs8Head), std::end(kPkcs8Head));
  der.insert(der.end(), key.secret.begin(), key.secret.end());
  der.insert(der.end(), std::begin(kPublicPointHead), std::end(kPublicPointHead));
  der.insert(der.end(), key.point.begin(), key.point.end());
  return "-----BEGIN PRIVATE KEY-----\n" + Base64Lines(der) + "-----END PRIVATE KEY-----\n";
}

}  // namespace

namespace {

BCRYPT_ALG_HANDLE ProviderOf(HashKind kind) {
  static const BCRYPT_ALG_HANDLE md5 = Provider(BCRYPT_MD5_ALGORITHM);
  return kind == HashKind::kMd5 ? md5 : Sha256Provider();
}

}  // namespace

struct Hash::State {
  BCRYPT_ALG_HANDLE provider = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~State() {
    if (hash != nullptr) BCryptDestroyHash(hash);
  }
  // A finished hash object cannot be used again (reusable ones need Windows 8), so each finish
  // makes the next one.
  void Start() {
    if (hash != nullptr) BCryptDestroyHash(hash);
    hash = nullptr;
    if (provider != nullptr) BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0);
  }
};

Hash::Hash(HashKind kind) : state_(std::make_unique<State>()) {
  state_->provider = ProviderOf(kind);
  state_->Start();
}

Hash::~Hash() = default;
Hash::Hash(Hash&&) noexcept = default;
Hash& Hash::operator=(Hash&&) noexcept = default;

void Hash::Update(const void* bytes, std::size_t size) {
  auto* data = static_cast<PUCHAR>(const_cast<void*>(bytes));
  while (size > 0 && state_->hash != nullptr) {
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
    BCryptHashData(state_->hash, data, chunk, 0);
    data += chunk;
    size -= chunk;
  }
}

void Hash::FinishInto(std::uint8_t* digest, std::size_t size) {
  if (state_->hash != nullptr) {
    BCryptFinishHash(state_->hash, digest, static_cast<ULONG>(size), 0);
  }
  state_->Start();
}

bool VerifyP256Digest(const std::vector<std::uint8_t>& public_key, const Sha256Digest& digest,
                      const std::vector<std::uint8_t>& signature) {
  Key key;
  if (public_key.size() != kP256PublicKeySize || public_key[0] != 0x04 ||
      signature.size() != kP256SignatureSize || !Import({public_key, {}}, key)) {
    return false;
  }
  return BCRYPT_SUCCESS(BCryptVerifySignature(
      key.Get(), nullptr, const_cast<PUCHAR>(digest.data()), static_cast<ULONG>(digest.size()),
      const_cast<PUCHAR>(signature.data()), static_cast<ULONG>(signature.size()), 0));
}

P256Key GenerateP256Key() {
  Key key;
  if (EcdsaProvider() == nullptr ||
      !BCRYPT_SUCCESS(BCryptGenerateKeyPair(EcdsaProvider(), key.Out(), 256, 0)) ||
      !BCRYPT_SUCCESS(BCryptFinalizeKeyPair(key.Get(), 0))) {
    return {};
  }
  std::vector<std::uint8_t> blob(sizeof(BCRYPT_ECCKEY_BLOB) + 3 * kCoordinateSize);
  ULONG size = 0;
  if (!BCRYPT_SUCCESS(BCryptExportKey(key.Get(), nullptr, BCRYPT_ECCPRIVATE_BLOB, blob.data(),
                                      static_cast<ULONG>(blob.size()), &size, 0)) ||
      size != blob.size()) {
    return {};
  }
  const auto* values = blob.data() + sizeof(BCRYPT_ECCKEY_BLOB);
  KeyParts parts;
  parts.point.push_back(0x04);
  parts.point.insert(parts.point.end(), values, values + 2 * kCoordinateSize);
  parts.secret.assign(values + 2 * kCoordinateSize, values + 3 * kCoordinateSize);
  SecureZeroMemory(blob.data(), blob.size());
  return {PemOf(parts), parts.point};
}

P256Key ReadP256Key(const std::string& private_pem) {
  const std::optional<KeyParts> parts = KeyFromPem(private_pem);
  Key key;
  // Imported to prove that the point and the scalar belong to the curve.
  if (!parts || !Import(*parts, key)) return {};
  return {private_pem, parts->point};
}

bool SavePrivateKey(const std::string& path, const std::string& private_pem) {
  const std::wstring name = Wide(path);
  // A new file in the user's own folders takes their access rights: the owner's alone.
  NativeHandle file(CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) return false;
  DWORD written = 0;
  const bool saved = WriteFile(file.Get(), private_pem.data(),
                               static_cast<DWORD>(private_pem.size()), &written, nullptr) &&
                     written == private_pem.size() && FlushFileBuffers(file.Get());
  file.Reset();
  if (!saved) DeleteFileW(name.c_str());
  return saved;
}

std::vector<std::uint8_t> SignP256(const std::string& private_pem, std::string_view message) {
  const std::optional<KeyParts> parts = KeyFromPem(private_pem);
  Key key;
  if (!parts || !Import(*parts, key)) return {};
  Sha256Digest digest = Sha256Of(message);
  std::vector<std::uint8_t> signature(kP256SignatureSize);
  ULONG size = 0;
  if (!BCRYPT_SUCCESS(BCryptSignHash(key.Get(), nullptr, digest.data(),
                                     static_cast<ULONG>(digest.size()), signature.data(),
                                     static_cast<ULONG>(signature.size()), &size, 0)) ||
      size != kP256SignatureSize) {
    return {};
  }
  return signature;
}

}  // namespace platform
