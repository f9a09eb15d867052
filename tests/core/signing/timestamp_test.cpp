/*
 * Checks timestamped signing against a live server instead of a stub. A Python script run as a
 * child process listens on a loopback port and answers each POST either with a reply built by
 * openssl or with plain garbage. The tests sign a small PDF through that address and read the
 * result back with validate_signatures, so request, reply, embedding and parsing are exercised
 * together. The failure cases check the error text and that an existing output file keeps its
 * content. The responder has to be up and its port known before an address can be handed to the
 * signing options.
 */
#include "core/signing/digital.h"
#include "core/signing/timestamp.h"

#include "core/base/errors.h"
#include "pdf_builder.h"
#include "signing_fixture.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vivuruzoriz;
using namespace vivuruzoriz::signing;
using test::TestPki;

namespace {

// Binding to port 0 lets the system pick a free port, which the script prints as its first output
// line. The flush matters because piped output is buffered and the parent waits for that line.
// Requests are handled one after another, so the fixed names q.tsq and r.tsr can't collide. The
// loop ends after 20 turns, each waiting at most 20 seconds, so a script left behind still exits
// on its own.
const char* const RESPONDER = R"PY(
import http.server, os, subprocess, sys
mode, config, work = sys.argv[1], sys.argv[2], sys.argv[3]
class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get('Content-Length', 0)))
        if mode == 'garbage':
            out = b'this is not a timestamp reply'
        else:
            query, reply = os.path.join(work, 'q.tsq'), os.path.join(work, 'r.tsr')
            open(query, 'wb').write(body)
            subprocess.run(['openssl', 'ts', '-reply', '-config', config, '-queryfile', query, '-out', reply],
                           check=True, capture_output=True)
            out = open(reply, 'rb').read()
        self.send_response(200)
        self.send_header('Content-Type', 'application/timestamp-reply')
        self.send_header('Content-Length', str(len(out)))
        self.end_headers()
        self.wfile.write(out)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(('127.0.0.1', 0), Handler)
server.timeout = 20
print(server.server_address[1], flush=True)
for _ in range(20):
    server.handle_request()
)PY";

// `openssl ts -reply` behind a small HTTP handler on the loopback address, for as long as
// the object lives.
class Responder {
public:
    Responder(const QTemporaryDir& dir, const QString& mode)
    {
        TestPki& pki = TestPki::shared();
        // The certificate is issued with the timestamping option because openssl only signs
        // replies with a certificate meant for that purpose.
        const test::Identity tsa = pki.issue(QStringLiteral("Test TSA"), {.timestamping = true});
        const QString cert = test::write_file(dir, QStringLiteral("tsa.pem"), TestPki::pem_certificate(tsa.cert));
        const QString key = test::write_file(dir, QStringLiteral("tsa.key"), TestPki::pem_key(tsa.key));
        const QString chain = test::write_file(dir, QStringLiteral("tsa-chain.pem"), TestPki::pem_certificate(pki.root().cert));
        // openssl reads the serial number as hex from this file and writes the next one back, so
        // the file must exist and be writable before the first request.
        const QString serial = test::write_file(dir, QStringLiteral("tsaserial"), "01\n");
        const QByteArray config = "[ tsa ]\ndefault_tsa = tsa_config\n[ tsa_config ]\n"
                                  "serial = " + serial.toUtf8() + "\nsigner_cert = " + cert.toUtf8() +
                                  "\ncerts = " + chain.toUtf8() + "\nsigner_key = " + key.toUtf8() +
                                  "\nsigner_digest = sha256\ndefault_policy = 1.2.3.4.1\n"
                                  "digests = sha256, sha384, sha512\naccuracy = secs:1\n"
                                  "ess_cert_id_alg = sha256\n";
        const QString config_path = test::write_file(dir, QStringLiteral("tsa.cnf"), config);
        const QString script = test::write_file(dir, QStringLiteral("responder.py"), RESPONDER);
        process_.start(QStringLiteral("/usr/bin/python3"), {script, mode, config_path, dir.path()});
        // Waits for the port line, not just for the process: once it is printed the socket is
        // already bound and listening. If either wait runs out, port_ stays 0 and running()
        // reports false.
        if (process_.waitForStarted(5000) && process_.waitForReadyRead(10000))
            port_ = process_.readLine().trimmed().toInt();
    }
    ~Responder()
    {
        // The script would otherwise go on waiting for requests. Waiting for its end afterwards
        // keeps QProcess from being destroyed while the child still runs.
        process_.kill();
        process_.waitForFinished(5000);
    }
    bool running() const { return port_ > 0; }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/tsa").arg(port_); }

private:
    QProcess process_;
    int port_ = 0;
};

bool can_run_responder()
{
    return QFile::exists(QStringLiteral("/usr/bin/python3")) && test::tool_available(QStringLiteral("openssl"));
}

class CountingTimestamper : public HttpTimestamper {
public:
    using HttpTimestamper::HttpTimestamper;
    int calls = 0;

protected:
    QByteArray exchange(const QByteArray& request) override
    {
        // Counted before forwarding, so an exchange that throws would be counted too.
        ++calls;
        return HttpTimestamper::exchange(request);
    }
};

}  // namespace

TEST(Timestamps, ASignatureCarriesTheServersTimeAndPdfsigAcceptsIt)
{
    if (!can_run_responder())
        GTEST_SKIP() << "python3 or openssl is not installed";
    QTemporaryDir dir;
    // Declared after dir and therefore destroyed first: the script is stopped before the directory
    // holding its files is removed.
    Responder responder(dir, QStringLiteral("good"));
    ASSERT_TRUE(responder.running());
    const auto provider = test::alice_provider(dir);
    const QString source = test::write_file(dir, QStringLiteral("in.pdf"), test::numbered_pdf(1));

    SignOptions by_url;
    by_url.timestamp_url = responder.url();
    const QString stamped = sign_pdf(source, dir.filePath(QStringLiteral("a.pdf")), *provider, 0, QRectF(72, 72, 150, 50), by_url);
    const QList<SignatureStatus> statuses = validate_signatures(stamped);
    ASSERT_EQ(statuses.size(), 1);
    EXPECT_TRUE(statuses[0].intact);
    EXPECT_TRUE(statuses[0].timestamped);
    ASSERT_TRUE(statuses[0].signing_time);
    // The absolute difference allows a minute either way between the time in the signature and the
    // clock now.
    EXPECT_LE(qAbs(statuses[0].signing_time->secsTo(QDateTime::currentDateTimeUtc())), 60);
    if (const auto report = test::pdfsig_report(stamped)) {
        EXPECT_TRUE(report->contains(QStringLiteral("Signature is Valid"))) << report->toStdString();
    }

    // A timestamper given directly wins over an empty address.
    auto client = std::make_shared<CountingTimestamper>(responder.url());
    SignOptions by_object;
    by_object.timestamper = client;
    const QString stamped_too = sign_pdf(source, dir.filePath(QStringLiteral("b.pdf")), *provider, 0, std::nullopt, by_object);
    EXPECT_EQ(client->calls, 1);
    EXPECT_TRUE(validate_signatures(stamped_too).value(0).timestamped);
    // The counterpart: with default options the same source and identity give a signature without
    // a timestamp.
    EXPECT_FALSE(validate_signatures(sign_pdf(source, dir.filePath(QStringLiteral("c.pdf")), *provider, 0, std::nullopt))
                     .value(0)
                     .timestamped);
}

TEST(Timestamps, AServerThatFailsStopsTheSigningAndLeavesTheTarget)
{
    if (!can_run_responder())
        GTEST_SKIP() << "python3 or openssl is not installed";
    QTemporaryDir dir;
    Responder garbage(dir, QStringLiteral("garbage"));
    ASSERT_TRUE(garbage.running());
    const auto provider = test::alice_provider(dir);
    const QString source = test::write_file(dir, QStringLiteral("in.pdf"), test::numbered_pdf(1));
    // The target exists beforehand, so the test can tell an untouched file from one that was
    // truncated, replaced or deleted.
    const QString target = test::write_file(dir, QStringLiteral("target.pdf"), "previous");

    struct Case {
        QString url;
        QString message_start;
    };
    // The second address relies on nothing listening on loopback port 9. Only the start of each
    // message is compared, since the network's own reason follows the colon.
    const Case cases[] = {
        {garbage.url(), QStringLiteral("The timestamp server's answer couldn't be used: it is not a timestamp reply")},
        {QStringLiteral("http://127.0.0.1:9/tsa"), QStringLiteral("The timestamp server http://127.0.0.1:9/tsa couldn't be reached: ")},
    };
    for (const Case& c : cases) {
        SignOptions options;
        options.timestamp_url = c.url;
        try {
            sign_pdf(source, target, *provider, 0, QRectF(72, 72, 150, 50), options);
            // ADD_FAILURE records the problem without leaving the test, so the target is still
            // checked and the next case still runs.
            ADD_FAILURE() << "signing went through";
        } catch (const PdfError& e) {
            EXPECT_TRUE(e.message().startsWith(c.message_start)) << e.message().toStdString();
        }
        EXPECT_EQ(test::read_file(target), QByteArray("previous"));
    }
}
