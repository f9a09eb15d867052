#pragma once
// Windows that sign: Alice's Digital ID on disk, files signed by her, the test authority
// trusted in the window's profile, and a hand on the modal Digital ID dialog.
#include "core/signing/digital.h"
#include "core/signing/providers/pkcs12.h"
#include "main_window_fixture.h"
#include "test_pki.h"
#include "ui/signing/digital_sign_dialog.h"

#include <QApplication>
#include <QDir>
#include <QTimer>

#include <functional>

namespace vivuruzoriz::test {

class SigningWindowTest : public MainWindowTest {
protected:
    QString alice_p12()
    {
        TestPki& pki = TestPki::shared();
        return write_file(dir, QStringLiteral("alice.p12"),
                          TestPki::pkcs12(pki.alice(), QStringLiteral("pw"), {pki.root().cert}));
    }
    std::shared_ptr<signing::Pkcs12Provider> alice() const
    {
        return std::make_shared<signing::Pkcs12Provider>(dir.filePath(QStringLiteral("alice.p12")), QStringLiteral("pw"));
    }
    QString signed_by_alice(const QString& name)
    {
        alice_p12();
        const QString source = write_file(dir, QStringLiteral("unsigned-") + name, numbered_pdf(1));
        return signing::sign_pdf(source, dir.filePath(name), *alice(), 0, QRectF(72, 72, 180, 50));
    }
    // The test authority's root among the profile's trusted certificates.
    void trust_root()
    {
        QDir().mkpath(profile_dir + QStringLiteral("/trusted-certificates"));
        write_file(dir, QStringLiteral("profile/trusted-certificates/root.der"), TestPki::shared().root().cert);
    }
    // Runs act on the Digital ID dialog once it is shown modally.
    static void when_dialog_shows(std::function<void(DigitalSignDialog*)> act)
    {
        auto* timer = new QTimer;
        timer->setInterval(10);
        QObject::connect(timer, &QTimer::timeout, [timer, act] {
            if (auto* dialog = qobject_cast<DigitalSignDialog*>(QApplication::activeModalWidget())) {
                timer->stop();
                timer->deleteLater();
                act(dialog);
            }
        });
        timer->start();
    }
};

}  // namespace vivuruzoriz::test
