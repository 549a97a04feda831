// Decoding ahead on a database server: the picture after a packet's edge comes with the FETCH
// sent ahead, and is decoded before Next asks for it, as on a file.
#include "ViewHarness.h"
#include "store/PgClasses.h"
#include "store/PgQuery.h"
#include "support/FixturePgServer.h"
#include "support/FixturePictures.h"

#include <QApplication>
#include <QPainter>
#include <gtest/gtest.h>
#include <thread>

using namespace harness;
using fixtures::PgServer;

namespace {

// A picture told apart from its neighbours by its width.
QImage numbered(int n) {
    QImage image(160 + n, 120, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((n * 37) % 360, 200, 220));
    return image;
}

class PgDecodingAhead : public testing::Test {
protected:
    static void SetUpTestSuite() {
        server = new PgServer;
        server->exec("CREATE TABLE tblImageData (keyImage int PRIMARY KEY, ImageType int, "
                     "\"ImageData\" bytea)");
        for (int n = 1; n <= 25; ++n)
            server->execBytes("INSERT INTO tblImageData VALUES (" + std::to_string(n) + ", 0, $1)",
                              {fixtures::jpegFile(numbered(n))});
        // Row 11 of this view waits for an advisory lock that a test may hold.
        server->exec("CREATE VIEW lockedimages AS SELECT keyImage, ImageType, \"ImageData\", "
                     "CASE WHEN keyImage = 11 THEN length(pg_advisory_lock_shared(4711)::text) "
                     "END AS waited FROM tblImageData ORDER BY keyImage");
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    static PgServer* server;
};

PgServer* PgDecodingAhead::server = nullptr;

std::string quoted(const std::string& text) {
    std::string out;
    for (char c : text)
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out;
}

/// The harness's window over the server's table, with decoding ahead.
struct ServerWindow {
    TTestForm form;
    explicit ServerWindow(const std::string& conninfo, const std::string& table = "tblimagedata") {
        TClassRegistry classes = registry();
        registerServerClasses(classes);
        readComponent(
            form,
            parseDefinition(
                "Form1: TTestForm {\n  Width = 666\n  Height = 552\n"
                "  DBImage1: TDBImage { Left = 8 Height = 480 Top = 56 Width = 639 DataField = "
                "\"ImageData\" DataSource = DataSource1 Stretch = True }\n"
                "  DataSource1: TDataSource { DataSet = SQLQImageTable }\n"
                "  PQConnection1: TPQConnection { Connected = True DatabaseName = \"" +
                quoted(conninfo) +
                "\" Transaction = PQTransaction1 }\n"
                "  SQLQImageTable: TPQQuery { Active = True Database = PQConnection1 "
                "Transaction = PQTransaction1 TableName = \"" +
                table +
                "\" }\n"
                "  PQTransaction1: TPQTransaction { Active = True Database = PQConnection1 }\n"
                "}\n"),
            classes);
        image().setPrefetch(true);
        form.show();
        settle();
    }
    TPQQuery& query() { return dynamic_cast<TPQQuery&>(*form.findComponent("SQLQImageTable")); }
    TDBImage& image() { return dynamic_cast<TDBImage&>(*form.findComponent("DBImage1")); }
    // Lets the FETCH sent ahead come in, the view paint and decode ahead, and the workers end.
    void settle() {
        while (query().fetchingAhead() && !query().fetchedAheadIn())
            std::this_thread::yield();
        for (int i = 0; i < 3; ++i) {
            QApplication::processEvents();
            image().prefetcher().waitUntilIdle();
        }
    }
};

TEST_F(PgDecodingAhead, NextAcrossAPacketIsDecodedBeforeItIsShown) {
    ServerWindow v(server->conninfo());
    for (const int last : {10, 20}) {
        v.query().moveTo(last);
        v.settle();
        ASSERT_EQ(v.query().recordCount(), last);
        ASSERT_TRUE(v.query().fetchingAhead());
        ASSERT_TRUE(v.image().prefetcher().idle()); // nothing left decoding at the click
        const int inView = v.image().decodesInView();
        v.query().next();
        EXPECT_EQ(v.image().decodesInView(), inView) << "Next from " << last;
        ASSERT_NE(v.image().picture(), nullptr);
        EXPECT_EQ(v.image().picture()->width(), numbered(last + 1).width());
        EXPECT_EQ(v.query().recordCount(), std::min(last + 10, 25));
    }
    // Back across the edge and forth again: what the view shows is the record's own picture.
    v.query().moveTo(9);
    v.settle();
    ASSERT_NE(v.image().picture(), nullptr);
    EXPECT_EQ(v.image().picture()->width(), numbered(9).width());
    v.query().last();
    v.settle();
    EXPECT_EQ(v.image().picture()->width(), numbered(25).width());
}

/// Runs one statement on a session of its own; the first value of its result.
std::string valueOf(PGconn* conn, const std::string& sql) {
    PGresult* result = PQexec(conn, sql.c_str());
    const std::string value = PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result)
                                  ? PQgetvalue(result, 0, 0)
                                  : "";
    PQclear(result);
    return value;
}

TEST_F(PgDecodingAhead, RowsThatComeInAfterTheViewAskedAreDecodedWhenTheyCome) {
    PGconn* locker = PQconnectdb(server->conninfo().c_str());
    valueOf(locker, "SELECT pg_advisory_lock(4711)");
    {
        ServerWindow v(server->conninfo(), "lockedimages");
        const int pid = PQbackendPID(v.query().database()->handle());
        v.query().moveTo(10);
        while (valueOf(locker, "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND "
                               "NOT granted AND pid = " +
                                   std::to_string(pid)) != "1")
            std::this_thread::yield(); // the FETCH sent ahead waits on the server
        for (int i = 0; i < 3; ++i) {
            QApplication::processEvents(); // the view paints and asks for the rows ahead
            v.image().prefetcher().waitUntilIdle();
        }
        ASSERT_FALSE(v.query().fetchedAheadIn());
        valueOf(locker, "SELECT pg_advisory_unlock(4711)");
        v.settle(); // the view is woken when they come, and decodes the next picture
        const int inView = v.image().decodesInView();
        v.query().next();
        EXPECT_EQ(v.image().decodesInView(), inView) << "decoded before the click";
        ASSERT_NE(v.image().picture(), nullptr);
        EXPECT_EQ(v.image().picture()->width(), numbered(11).width());
    }
    PQfinish(locker);
}

TEST_F(PgDecodingAhead, AViewThatGoesBeforeItsRecordSetIsNotWokenAfterwards) {
    ServerWindow v(server->conninfo());
    v.query().moveTo(10); // the view asks to be woken when the rows ahead come in
    QApplication::processEvents();
    delete &v.image(); // the record set stays, its FETCH on its way or in
    while (!v.query().fetchedAheadIn())
        std::this_thread::yield();
    QApplication::processEvents();
    EXPECT_EQ(v.form.findComponent("DBImage1"), nullptr);
    EXPECT_TRUE(v.query().fetchingAhead());
    v.query().next();
    EXPECT_EQ(v.query().recNo(), 11);
}

} // namespace
