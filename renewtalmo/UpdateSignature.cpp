#include "UpdateSignature.h"

#include "common/HexText.h"

#include <QFile>

#include <sodium.h>

#ifndef TALMO_UPDATE_PUBLIC_KEY
#error "TALMO_UPDATE_PUBLIC_KEY is set by the build"
#endif

namespace UpdateSignature {

namespace {

bool ready()
{
    // Runs once, on the first call, and a failure is remembered as well; sodium_init() returns 1
    // when the library was already started, which counts as success.
    static const bool initialised = sodium_init() >= 0;
    return initialised;
}

const QByteArray kTitle = QByteArrayLiteral("Talmo update");
const QByteArray kVersionKey = QByteArrayLiteral("version ");
const QByteArray kSignatureKey = QByteArrayLiteral("signature ");

// The manifest's lines that the signature covers, before the archive.
QByteArray signedHead(const VersionRecord::Parts &version)
{
    return kTitle + '\n' + kVersionKey + VersionRecord::toText(version).toLatin1() + '\n';
}

// Feeds `head` and then the whole file to the signing state.
bool hashFile(const QString &fileName, const QByteArray &head, crypto_sign_state *state)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    crypto_sign_init(state);
    crypto_sign_update(state, reinterpret_cast<const unsigned char *>(head.constData()), quint64(head.size()));
    QByteArray block(64 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 n = f.read(block.data(), block.size());
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        crypto_sign_update(state, reinterpret_cast<const unsigned char *>(block.constData()), quint64(n));
    }
}

} // namespace

QString builtInPublicKey()
{
    return QStringLiteral(TALMO_UPDATE_PUBLIC_KEY);
}

bool makeKeyPair(QString *publicKeyHex, QString *secretKeyHex)
{
    if (!ready())
        return false;
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    *publicKeyHex = QString::fromLatin1(QByteArray(reinterpret_cast<char *>(pk), sizeof pk).toHex());
    *secretKeyHex = QString::fromLatin1(QByteArray(reinterpret_cast<char *>(sk), sizeof sk).toHex());
    // The raw secret key is wiped from the stack once its text form exists.
    sodium_memzero(sk, sizeof sk);
    return true;
}

bool sign(const QString &fileName, const VersionRecord::Parts &version, const QString &secretKeyHex,
          QByteArray *manifest, QString *error)
{
    if (!ready()) {
        *error = QStringLiteral("libsodium cannot start");
        return false;
    }
    const QByteArray sk = hexBytes(secretKeyHex.trimmed(), SecretKeyBytes);
    if (sk.isEmpty()) {
        *error = QStringLiteral("the secret key is not %1 hexadecimal bytes").arg(SecretKeyBytes);
        return false;
    }
    const QByteArray head = signedHead(version);
    crypto_sign_state state;
    if (!hashFile(fileName, head, &state)) {
        *error = QStringLiteral("cannot read ") + fileName;
        return false;
    }
    QByteArray signature(SignatureBytes, Qt::Uninitialized);
    crypto_sign_final_create(&state, reinterpret_cast<unsigned char *>(signature.data()), nullptr,
                             reinterpret_cast<const unsigned char *>(sk.constData()));
    *manifest = head + kSignatureKey + signature.toHex() + '\n';
    return true;
}

Check verify(const QString &fileName, const QString &manifestFile, const QString &publicKeyHex,
             VersionRecord::Parts *version)
{
    if (!ready())
        return Check::BadKey;
    const QByteArray pk = hexBytes(publicKeyHex.trimmed(), PublicKeyBytes);
    if (pk.isEmpty())
        return Check::BadKey;
    QFile file(manifestFile);
    if (!file.open(QIODevice::ReadOnly))
        return Check::Missing;
    // One byte more than the bound: a longer file is no manifest of ours.
    const QByteArray manifest = file.read(MaxManifestBytes + 1);
    if (manifest.size() > MaxManifestBytes)
        return Check::Invalid;
    // The exact form sign() writes, nothing around it.
    const QList<QByteArray> lines = manifest.split('\n');
    if (lines.size() != 4 || !lines[3].isEmpty() || lines[0] != kTitle || !lines[1].startsWith(kVersionKey)
        || !lines[2].startsWith(kSignatureKey))
        return Check::Invalid;
    const std::optional<VersionRecord::Parts> v =
        VersionRecord::fromText(QString::fromLatin1(lines[1].mid(kVersionKey.size())));
    QByteArray signature = hexBytes(QString::fromLatin1(lines[2].mid(kSignatureKey.size())), SignatureBytes);
    if (!v || signature.isEmpty() || signedHead(*v) != lines[0] + '\n' + lines[1] + '\n')
        return Check::Invalid;
    crypto_sign_state state;
    if (!hashFile(fileName, signedHead(*v), &state))
        return Check::Unreadable;
    const int rc = crypto_sign_final_verify(&state, reinterpret_cast<unsigned char *>(signature.data()),
                                            reinterpret_cast<const unsigned char *>(pk.constData()));
    if (rc != 0)
        return Check::Invalid;
    *version = *v;
    return Check::Valid;
}

} // namespace UpdateSignature
