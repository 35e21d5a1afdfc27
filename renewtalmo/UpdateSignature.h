#pragma once

#include <QByteArray>
#include <QString>

// The detached signature of an update archive: Ed25519 (libsodium's
// multi-part form, so an archive of any size is read in blocks), 64 bytes
// in "<archive>.sig" beside it. Keys are written as hexadecimal text.
namespace UpdateSignature {

constexpr int PublicKeyBytes = 32;
constexpr int SecretKeyBytes = 64;
constexpr int SignatureBytes = 64;

// The public key built into the programs, as hexadecimal text.
QString builtInPublicKey();

// A new key pair, as hexadecimal text.
bool makeKeyPair(QString *publicKeyHex, QString *secretKeyHex);

// Signs the file; false with `error` set when it cannot be read or the key is no key.
bool sign(const QString &fileName, const QString &secretKeyHex, QByteArray *signature, QString *error);

enum class Check { Valid, Missing, Invalid, BadKey, Unreadable };

// Checks `fileName` against the signature in `signatureFile`.
Check verify(const QString &fileName, const QString &signatureFile, const QString &publicKeyHex);

} // namespace UpdateSignature
