#pragma once

#include "common/VersionRecord.h"

#include <QByteArray>
#include <QString>

// The signature of an update archive: a small signed manifest in
// "<archive>.sig" beside it, three lines of text:
//   Talmo update
//   version 1.3.0.0
//   signature <128 hexadecimal digits>
// The signature is Ed25519 (libsodium's multi-part form, so an archive of any
// size is read in blocks) over the first two lines and then the archive's
// bytes: the version cannot be changed, nor the manifest moved to another
// archive, without the publisher's key. Keys are written as hexadecimal text.
namespace UpdateSignature {

constexpr int PublicKeyBytes = 32;
constexpr int SecretKeyBytes = 64;
constexpr int SignatureBytes = 64;
// A manifest is about 170 bytes; anything much longer is none of ours.
constexpr int MaxManifestBytes = 512;

// The public key built into the programs, as hexadecimal text; empty when the
// build has none.
QString builtInPublicKey();

// A new key pair, as hexadecimal text.
bool makeKeyPair(QString *publicKeyHex, QString *secretKeyHex);

// The manifest of the file as `version`; false with `error` set when the file
// cannot be read or the key is no key.
bool sign(const QString &fileName, const VersionRecord::Parts &version, const QString &secretKeyHex,
          QByteArray *manifest, QString *error);

enum class Check {
    Valid,
    Missing,   // no manifest file
    Invalid,   // not a manifest, or its signature does not fit the file
    BadKey,    // the public key is no key
    Unreadable // the archive cannot be read
};

// Checks `fileName` against the manifest in `manifestFile`; with Valid,
// `version` is the version it vouches for.
Check verify(const QString &fileName, const QString &manifestFile, const QString &publicKeyHex,
             VersionRecord::Parts *version);

} // namespace UpdateSignature
