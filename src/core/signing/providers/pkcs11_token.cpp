/*
 * Lists the tokens a PKCS#11 driver offers and opens one of them for signing through libp11.
 * Opening runs in a fixed order: load the driver, pick a slot, log in, find a certificate with a
 * private key, then keep both. The provider and the keys it hands out share one session, so
 * closing the provider ends signing for all of them. Certificate and subject name are copied out
 * of the session, while the private key is looked up in it on each use.
 */
#include "core/signing/providers/pkcs11_token.h"

#include "core/base/errors.h"
#include "core/base/openssl_util.h"

#include <QFile>
#include <QFileInfo>

#include <libp11.h>
#include <openssl/crypto.h>
#include <openssl/err.h>

#include <mutex>

namespace vivuruzoriz::signing {

// The loaded driver, its slot list and the logged-in slot. Keys made from it are valid
// only while it is open, so the signer asks it for the key each time.
struct TokenSession {
    PKCS11_CTX* ctx = nullptr;
    PKCS11_SLOT* slot_list = nullptr;
    unsigned int nslots = 0;
    PKCS11_SLOT* slot = nullptr;
    EVP_PKEY* key = nullptr;
    std::mutex lock;

    ~TokenSession() { close(); }
    // Tears down in reverse order of opening, because the key and slots depend on the loaded
    // driver and its context. Each pointer is nulled once released, so a second call, such as the
    // destructor's after an explicit close, does nothing more than clear the OpenSSL error queue.
    // It also copes with a session that was only partly opened.
    void close()
    {
        std::lock_guard guard(lock);
        if (key)
            EVP_PKEY_free(key);
        key = nullptr;
        if (slot)
            PKCS11_logout(slot);
        slot = nullptr;
        if (slot_list)
            PKCS11_release_all_slots(ctx, slot_list, nslots);
        slot_list = nullptr;
        if (ctx) {
            PKCS11_CTX_unload(ctx);
            PKCS11_CTX_free(ctx);
        }
        ctx = nullptr;
        ERR_clear_error();
    }
};

namespace {

class TokenKey : public SignerKey {
public:
    explicit TokenKey(std::shared_ptr<TokenSession> s) : session_(std::move(s)) {}
    // Gives null after the session is closed, even though this object still keeps the session
    // itself alive.
    EVP_PKEY* pkey() const override { return session_->key; }

private:
    std::shared_ptr<TokenSession> session_;
};

void check_module(const QString& module)
{
    if (!QFileInfo(module).isFile())
        throw PdfError(QStringLiteral("The token driver %1 wasn't found.").arg(module));
}

QString trimmed(const char* s) { return s ? QString::fromUtf8(s).trimmed() : QString(); }

// Loads the driver and lists its slot_list into session; returns an error text or empty.
QString load(TokenSession& s, const QString& module)
{
    ossl::load_providers();
    s.ctx = PKCS11_CTX_new();
    if (!s.ctx)
        return ossl::last_error("out of memory");
    if (PKCS11_CTX_load(s.ctx, QFile::encodeName(module).constData()) != 0) {
        const QString why = ossl::last_error("the driver could not be initialised");
        // No driver was loaded, so only the context is freed. Nulling it keeps close() from
        // unloading and freeing it again.
        PKCS11_CTX_free(s.ctx);
        s.ctx = nullptr;
        return why;
    }
    if (PKCS11_enumerate_slots(s.ctx, &s.slot_list, &s.nslots) != 0) {
        s.slot_list = nullptr;
        return ossl::last_error("the slot_list could not be listed");
    }
    return {};
}

}  // namespace

QList<TokenInfo> tokens(const QString& module)
{
    check_module(module);
    // Lives on the stack, so the driver is unloaded on return and also when the throw below is
    // taken.
    TokenSession s;
    const QString error = load(s, module);
    if (!error.isEmpty())
        throw PdfError(QStringLiteral("The token driver couldn't be loaded: %1").arg(error));
    QList<TokenInfo> out;
    for (unsigned int i = 0; i < s.nslots; ++i) {
        PKCS11_SLOT* slot = s.slot_list + i;
        // A slot without a token is a reader with nothing in it.
        if (!slot->token)
            continue;
        out.append({PKCS11_get_slotid_from_slot(slot), trimmed(slot->token->label),
                    trimmed(slot->token->manufacturer)});
    }
    return out;
}

Pkcs11Provider::Pkcs11Provider(const QString& module, const QString& pin, const Options& options)
{
    check_module(module);
    auto session = std::make_shared<TokenSession>();
    const auto open_failed = [](const QString& why) {
        return PdfError(
            QStringLiteral("The token couldn't be opened (check that it's plugged in, and the PIN): %1").arg(why));
    };
    QString error = load(*session, module);
    if (!error.isEmpty())
        throw open_failed(error);

    // A label chooses the token only when no slot is named.
    const std::optional<QString> criteria = options.slot ? std::nullopt : options.token_label;
    // The first match wins. With neither slot nor label given, that is the first initialized
    // token.
    for (unsigned int i = 0; i < session->nslots && !session->slot; ++i) {
        PKCS11_SLOT* slot = session->slot_list + i;
        if (!slot->token || !slot->token->initialized)
            continue;
        if (options.slot && PKCS11_get_slotid_from_slot(slot) != *options.slot)
            continue;
        if (criteria && trimmed(slot->token->label) != criteria->trimmed())
            continue;
        session->slot = slot;
    }
    if (!session->slot)
        throw open_failed(QStringLiteral("no matching token is present"));

    QByteArray secret = pin.toUtf8();
    // The 0 asks for a normal user login rather than the security officer's. The UTF-8 copy of the
    // PIN is wiped straight after, before the result is checked, so a refused login clears it too.
    const int login = PKCS11_login(session->slot, 0, secret.constData());
    OPENSSL_cleanse(secret.data(), size_t(secret.size()));
    if (login != 0) {
        session->slot = nullptr;  // nothing to log out of
        throw open_failed(ossl::last_error("the login was refused"));
    }

    // The reason text is built by the caller before close() runs, which matters because close()
    // empties the error queue that last_error reads.
    const auto no_certificate = [&](const QString& why) {
        session->close();
        return PdfError(QStringLiteral("No signing certificate was found on the token: %1").arg(why));
    };
    PKCS11_CERT* certs = nullptr;
    unsigned int ncerts = 0;
    if (PKCS11_enumerate_certs(session->slot->token, &certs, &ncerts) != 0)
        throw no_certificate(ossl::last_error("the certificates could not be listed"));
    PKCS11_CERT* chosen = nullptr;
    PKCS11_KEY* key = nullptr;
    // Certificates without a private key are passed over. With three on the token and a key only
    // for the second, the second is chosen and the third is never looked at.
    for (unsigned int i = 0; i < ncerts && !chosen; ++i) {
        if (options.cert_label && trimmed(certs[i].label) != *options.cert_label)
            continue;
        if (PKCS11_KEY* k = PKCS11_find_key(&certs[i])) {
            chosen = &certs[i];
            key = k;
        }
    }
    if (!chosen || !chosen->x509)
        throw no_certificate(ncerts ? QStringLiteral("no certificate has a matching private key")
                                    : QStringLiteral("the token holds no certificate"));
    session->key = PKCS11_get_private_key(key);
    if (!session->key)
        throw no_certificate(ossl::last_error("the private key could not be used"));
    // Taken as DER and text now, since the certificate list belongs to the slots and goes away
    // with them.
    certificate_ = ossl::to_der(chosen->x509);
    subject_name_ = ossl::subject_name(chosen->x509);
    session_ = std::move(session);
}

Pkcs11Provider::~Pkcs11Provider() { close(); }

Signer Pkcs11Provider::signer() const
{
    if (!session_)
        throw PdfError(QStringLiteral("The token was closed. Unlock it again to sign."));
    // The chain is left empty, so only the signing certificate is supplied.
    return Signer(std::make_shared<TokenKey>(session_), certificate_, {});
}

void Pkcs11Provider::close()
{
    // Dropping the pointer alone would not log out while a signer still shares the session, hence
    // the explicit close.
    if (session_)
        session_->close();
    session_.reset();
}

}  // namespace vivuruzoriz::signing
