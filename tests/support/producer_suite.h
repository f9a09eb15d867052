#pragma once
// The ground of a test suite on documents made by real producers (producers.h): each test has
// a folder of its own and skips, naming it, when a tool it reads results with is missing. A
// suite whose tests all work on one document gives it, public, as
//     static QString produce(const QTemporaryDir& dir, QString* why);
// it is made once, before the suite's first test (producers take seconds), and every test
// skips with the producer's reason when it could not be made.
#include "core/document/session.h"
#include "pdf_builder.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <utility>

namespace vivuruzoriz::test {

// One case of a table over producers: the document one of them made, or none and the reason.
struct Produced {
    const char* producer;
    QString pdf;
    QString why;

    // False, with a failure that gives the reason, when the document could not be made: a
    // producer the table names is one the test needs.
    bool made() const
    {
        if (pdf.isEmpty())
            ADD_FAILURE() << producer << ": " << why.toStdString();
        return !pdf.isEmpty();
    }
};

// make(QString* why) runs the producer and gives the path of what it made.
template <class Make>
Produced produced(const char* producer, Make&& make)
{
    Produced out{producer, {}, {}};
    out.pdf = make(&out.why);
    return out;
}

template <class Suite>
class ProducerSuite : public ::testing::Test {
public:
    static void SetUpTestSuite()
    {
        if constexpr (shares_document()) {
            made_ = new Made;
            made_->path = Suite::produce(made_->dir, &made_->why);
        }
    }
    static void TearDownTestSuite()
    {
        delete made_;
        made_ = nullptr;
    }

protected:
    explicit ProducerSuite(QStringList tools) : tools_(std::move(tools)) {}

    void SetUp() override
    {
        if constexpr (shares_document())
            if (made_->path.isEmpty())
                GTEST_SKIP() << made_->why.toStdString();
        for (const QString& tool : std::as_const(tools_))
            if (!tool_available(tool))
                GTEST_SKIP() << tool.toStdString() << " is not installed";
    }

    // The suite's document as its producer made it, and a copy of it in this test's folder as
    // `name`: each test changes its own.
    static const QString& document() { return made_->path; }
    QString document_copy(const QString& name) const { return write_file(work, name, read_file(document())); }

    // The session saved into this test's folder as `name`, checked by qpdf where it is installed.
    QString save(PdfSession& s, const QString& name)
    {
        const QString path = work.filePath(name);
        s.save_as(path);
        if (tool_available(QStringLiteral("qpdf"))) {
            EXPECT_EQ(run_tool(QStringLiteral("qpdf"), {QStringLiteral("--check"), path}), 0);
        }
        return path;
    }

    QTemporaryDir work;

private:
    struct Made {
        QTemporaryDir dir;
        QString path;
        QString why;
    };

    // Asked inside member functions, where Suite is complete.
    static constexpr bool shares_document()
    {
        return requires(const QTemporaryDir& dir, QString* why) { Suite::produce(dir, why); };
    }

    QStringList tools_;
    static inline Made* made_ = nullptr;
};

}  // namespace vivuruzoriz::test
