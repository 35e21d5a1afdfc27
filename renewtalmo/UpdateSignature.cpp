/*
 * Signs files and checks their detached signatures with libsodium. sign() and verify() both pass
 * the file through hashFile(), which starts the signing state and feeds it, and each then finishes
 * that state in its own way. The two must keep to the same multi-part form, which does not match
 * libsodium's single-call signatures.
 */
#include "UpdateSignature.h"

#include "HexText.h"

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

// Feeds the whole file to the signing state.
bool hashFile(const QString &fileName, crypto_sign_state *state)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    crypto_sign_init(state);
    QByteArray block(64 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 n = f.read(block.data(), block.size());
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        // Only the n bytes just read count, as the last block may be shorter: 100000 bytes go in
        // as 65536 and 34464.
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

bool sign(const QString &fileName, const QString &secretKeyHex, QByteArray *signature, QString *error)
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
    crypto_sign_state state;
    if (!hashFile(fileName, &state)) {
        *error = QStringLiteral("cannot read ") + fileName;
        return false;
    }
    // libsodium writes the full 64 bytes through the pointer, so the room must be there first.
    signature->resize(SignatureBytes);
    crypto_sign_final_create(&state, reinterpret_cast<unsigned char *>(signature->data()), nullptr,
                             reinterpret_cast<const unsigned char *>(sk.constData()));
    return true;
}

Check verify(const QString &fileName, const QString &signatureFile, const QString &publicKeyHex)
{
    if (!ready())
        return Check::BadKey;
    const QByteArray pk = hexBytes(publicKeyHex.trimmed(), PublicKeyBytes);
    // Checked before either file is opened, so a bad key is reported even when the signature is
    // missing.
    if (pk.isEmpty())
        return Check::BadKey;
    QFile sigFile(signatureFile);
    if (!sigFile.open(QIODevice::ReadOnly))
        return Check::Missing;
    // One byte more than a signature: a longer file is no signature of ours.
    QByteArray signature = sigFile.read(SignatureBytes + 1);
    // A short file must stop here too, because the check below reads 64 bytes from the buffer.
    if (signature.size() != SignatureBytes)
        return Check::Invalid;
    crypto_sign_state state;
    if (!hashFile(fileName, &state))
        return Check::Unreadable;
    const int rc = crypto_sign_final_verify(&state, reinterpret_cast<unsigned char *>(signature.data()),
                                            reinterpret_cast<const unsigned char *>(pk.constData()));
    return rc == 0 ? Check::Valid : Check::Invalid;
}

} // namespace UpdateSignature
