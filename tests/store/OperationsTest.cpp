// Record operations and moves, step by step: record number, record count, state, position
// flags, all fetched, the current ImageData, pending changes and the notifications each step sends.

#include "StoreRig.h"
#include "core/Errors.h"

#include <gtest/gtest.h>

using namespace blobview;
using storetest::StoreRig;

namespace {

struct Step {
    const char* op; // an operation; "next*4" repeats it (notifications of the last run count)
    int recNo;
    int count;
    const char* state;           // browse, edit, insert
    const char* flags;           // at-beginning, at-end, all fetched: "B", "E", "A" or "-" each
    const char* events;          // notifications of the step (see storetest::eventCode)
    const char* image = nullptr; // current ImageData ("NULL" for none); not checked if null
    int pending = -1;            // number of pending changes; not checked if -1
    const char* error = nullptr; // the message the step raises
};

struct Sequence {
    const char* name;
    int rows;
    std::vector<Step> steps;
};

void PrintTo(const Sequence& c, std::ostream* os) {
    *os << c.name;
}

void run(StoreRig& rig, const std::string& op) {
    TSQLQuery& q = *rig.query;
    if (op == "open")
        rig.open();
    else if (op == "next")
        q.next();
    else if (op == "prior")
        q.prior();
    else if (op == "first")
        q.first();
    else if (op == "last")
        q.last();
    else if (op == "insert")
        q.insert();
    else if (op == "append")
        q.append();
    else if (op == "edit")
        q.edit();
    else if (op == "post")
        q.post();
    else if (op == "cancel")
        q.cancel();
    else if (op == "delete")
        q.deleteRecord();
    else if (op == "refresh")
        q.refresh();
    else if (op == "write")
        q.setValue(rig.imageData(), std::make_shared<const TBytes>(storetest::bytes("new")));
    else
        FAIL() << "unknown step " << op;
}

const char* stateName(TDataSetState s) {
    switch (s) {
    case TDataSetState::dsInactive:
        return "closed";
    case TDataSetState::dsBrowse:
        return "browse";
    case TDataSetState::dsEdit:
        return "edit";
    case TDataSetState::dsInsert:
        return "insert";
    }
    return "?";
}

std::string flagsOf(const TDataSet& q) {
    return std::string(q.bof() ? "B" : "-") + (q.eof() ? "E" : "-") + (q.allFetched() ? "A" : "-");
}

const char* const kNotEditing =
    "SQLQImageTable : Operation not allowed, dataset \"SQLQImageTable\" "
    "is not in an edit or insert state.";
const char* const kApplyFirst = "Must apply updates before refreshing data";

const std::vector<Sequence> kSequences = {
    {"TwentyFiveRowsFetchInPackets",
     25,
     {
         {"open", 1, 10, "browse", "B--", "Opened", "row 1", 0},
         {"next", 2, 10, "browse", "---", "Check Moved", "row 2"},
         {"next*8", 10, 10, "browse", "---", "Check Moved", "row 10"},
         {"next", 11, 20, "browse", "---", "Check Moved", "row 11"},
         {"last", 25, 25, "browse", "-EA", "Check Changed", "row 25"},
         {"next", 25, 25, "browse", "-EA", "Check", "row 25"},
         {"prior", 24, 25, "browse", "--A", "Check Moved", "row 24"},
         {"first", 1, 25, "browse", "B-A", "Check Changed", "row 1"},
         {"prior", 1, 25, "browse", "B-A", "Check", "row 1"},
     }},
    {"ExactlyTenRowsNeedAnEmptySecondPacket",
     10,
     {
         {"open", 1, 10, "browse", "B--", "Opened", "row 1"},
         {"next*9", 10, 10, "browse", "---", "Check Moved", "row 10"},
         {"next", 10, 10, "browse", "-EA", "Check Moved", "row 10"},
         {"next", 10, 10, "browse", "-EA", "Check", "row 10"},
         {"prior", 9, 10, "browse", "--A", "Check Moved", "row 9"},
     }},
    {"ExactlyTenRowsLast",
     10,
     {
         {"open", 1, 10, "browse", "B--", "Opened"},
         {"last", 10, 10, "browse", "-EA", "Check Changed", "row 10"},
     }},
    {"EmptyTable",
     0,
     {
         {"open", 0, 0, "browse", "BEA", "Opened", "NULL"},
         {"next", 0, 0, "browse", "BEA", "Check"},
         {"prior", 0, 0, "browse", "BEA", "Check"},
         {"first", 0, 0, "browse", "BEA", "Check Changed"},
         {"last", 0, 0, "browse", "BEA", "Check Changed"},
         {"delete", 0, 0, "browse", "BEA", "", nullptr, 0, "SQLQImageTable : The dataset is empty"},
         // Edit on an empty record set appends.
         {"edit", 0, 0, "insert", "-EA", "Check Check State Changed", "NULL"},
         {"cancel", 0, 0, "browse", "BEA", "Check State Changed", "NULL", 0},
         {"edit", 0, 0, "insert", "-EA", "Check Check State Changed"},
         {"write", 0, 0, "insert", "-EA", "Field:ImageData", "new"},
         {"post", 1, 1, "browse", "--A", "Update Check State Changed", "new", 1},
         {"refresh", 1, 1, "browse", "--A", "Check", "new", 1, kApplyFirst},
     }},
    {"OneRow",
     1,
     {
         {"open", 1, 1, "browse", "B-A", "Opened", "row 1"},
         {"next", 1, 1, "browse", "-EA", "Check Moved", "row 1"},
         {"next", 1, 1, "browse", "-EA", "Check"},
         {"prior", 1, 1, "browse", "B-A", "Check Moved", "row 1"},
         {"delete", 0, 0, "browse", "BEA", "Check Changed", "NULL", 1},
         {"insert", 0, 0, "insert", "BEA", "Check State Changed", "NULL"},
         {"post", 1, 1, "browse", "--A", "Update Check State Changed", "NULL", 2},
     }},
    {"InsertBeforeRecordThree",
     10,
     {
         {"open", 1, 10, "browse", "B--", "Opened"},
         {"next*2", 3, 10, "browse", "---", "Check Moved", "row 3"},
         {"insert", 0, 10, "insert", "---", "Check State Changed", "NULL"},
         {"cancel", 3, 10, "browse", "---", "Check State Changed", "row 3", 0},
         {"insert", 0, 10, "insert", "---", "Check State Changed", "NULL"},
         // Posting a record nothing was written to: all fields NULL, before the former record 3.
         {"post", 3, 11, "browse", "---", "Update Check State Changed", "NULL", 1},
         {"next", 4, 11, "browse", "---", "Check Moved", "row 3"},
         {"first", 1, 11, "browse", "B--", "Check Changed", "row 1"},
         {"insert", 0, 11, "insert", "---", "Check State Changed"},
         {"write", 0, 11, "insert", "---", "Field:ImageData", "new"},
         // A move leaves the insert state through post once a field was written.
         {"next", 2, 12, "browse", "---", "Check Update Update Check State Changed Moved", "row 1",
          2},
         {"prior", 1, 12, "browse", "---", "Check Moved", "new"},
         // Insert while inserting: the first insert is cancelled, then a new one begins.
         {"insert", 0, 12, "insert", "---", "Check State Changed"},
         {"insert", 0, 12, "insert", "---", "Check Update Check State Changed State Changed"},
         {"delete", 1, 12, "browse", "---", "Check State Changed", "new", 2},
     }},
    {"EditPostAndRefresh",
     10,
     {
         {"open", 1, 10, "browse", "B--", "Opened"},
         {"edit", 1, 10, "edit", "B--", "Check State Record", "row 1"},
         {"edit", 1, 10, "edit", "B--", ""},
         // Refresh in the edit state with nothing written: the edit is cancelled, the rows re-read.
         {"refresh", 1, 10, "browse", "---", "Check Update Check State Changed Changed", "row 1",
          0},
         {"next", 2, 10, "browse", "---", "Check Moved", "row 2"},
         {"edit", 2, 10, "edit", "---", "Check State Record"},
         {"next", 3, 10, "browse", "---", "Check Update Check State Changed Moved", "row 3", 0},
         {"prior", 2, 10, "browse", "---", "Check Moved", "row 2"},
         {"edit", 2, 10, "edit", "---", "Check State Record"},
         // Posting an unchanged record still notes a pending change ...
         {"post", 2, 10, "browse", "---", "Update Check State Changed", "row 2", 1},
         // ... and from then on refresh refuses.
         {"refresh", 2, 10, "browse", "---", "Check", "row 2", 1, kApplyFirst},
         {"post", 2, 10, "browse", "---", "", "row 2", 1, kNotEditing},
         {"cancel", 2, 10, "browse", "---", "", "row 2", 1},
         {"edit", 2, 10, "edit", "---", "Check State Record"},
         {"write", 2, 10, "edit", "---", "Field:ImageData", "new"},
         // The written value is posted by refresh's first step, and stays although refresh fails.
         {"refresh", 2, 10, "browse", "---", "Check Update Update Check State Changed", "new", 1,
          kApplyFirst},
         {"edit", 2, 10, "edit", "---", "Check State Record", "new"},
         {"write", 2, 10, "edit", "---", "Field:ImageData", "new"},
         {"cancel", 2, 10, "browse", "---", "Check State Changed", "new", 1},
     }},
    {"RefreshWithoutChangesStartsOver",
     25,
     {
         {"open", 1, 10, "browse", "B--", "Opened"},
         {"next*12", 13, 20, "browse", "---", "Check Moved", "row 13"},
         {"refresh", 1, 10, "browse", "---", "Check Changed", "row 1", 0},
         {"last", 25, 25, "browse", "-EA", "Check Changed", "row 25"},
     }},
    {"DeleteRecordFiveAndTheLast",
     10,
     {
         {"open", 1, 10, "browse", "B--", "Opened"},
         {"next*4", 5, 10, "browse", "---", "Check Moved", "row 5"},
         {"delete", 5, 9, "browse", "---", "Check Changed", "row 6", 1},
         {"last", 9, 9, "browse", "-EA", "Check Changed", "row 10"},
         {"delete", 8, 8, "browse", "--A", "Check Changed", "row 9", 2},
         {"edit", 8, 8, "edit", "--A", "Check State Record"},
         {"write", 8, 8, "edit", "--A", "Field:ImageData", "new"},
         // Delete in the edit state drops the edit with the record; nothing written survives.
         {"delete", 7, 7, "browse", "--A", "Check State Changed", "row 8", 3},
         {"insert", 0, 7, "insert", "--A", "Check State Changed"},
         {"delete", 7, 7, "browse", "--A", "Check State Changed", "row 8", 3},
     }},
    {"DeleteTheLastFetchedBringsItsFollower",
     25,
     {
         {"open", 1, 10, "browse", "B--", "Opened"},
         {"next*9", 10, 10, "browse", "---", "Check Moved", "row 10"},
         {"delete", 10, 19, "browse", "---", "Check Changed", "row 11", 1},
         {"last", 24, 24, "browse", "-EA", "Check Changed", "row 25"},
     }},
};

class RecordOperations : public ::testing::TestWithParam<Sequence> {};

TEST_P(RecordOperations, StepByStep) {
    const Sequence& sequence = GetParam();
    fixtures::TempDir dir;
    const auto db = dir / "images.mjf";
    fixtures::writeImageDatabase(db, fixtures::numberedRows(sequence.rows));
    const auto before = fixtures::readFile(db);

    StoreRig rig(db);
    for (const Step& step : sequence.steps) {
        SCOPED_TRACE(step.op);
        std::string op = step.op;
        int times = 1;
        if (auto star = op.find('*'); star != std::string::npos) {
            times = std::stoi(op.substr(star + 1));
            op = op.substr(0, star);
        }
        std::string error;
        for (int i = 0; i < times; ++i) {
            rig.takeEvents();
            try {
                run(rig, op);
            } catch (const EDatabaseError& e) {
                error = e.message();
            }
        }
        EXPECT_EQ(error, step.error ? step.error : "");
        EXPECT_EQ(rig.takeEvents(), step.events);
        EXPECT_EQ(rig.query->recNo(), step.recNo);
        EXPECT_EQ(rig.query->recordCount(), step.count);
        EXPECT_STREQ(stateName(rig.query->state()), step.state);
        EXPECT_EQ(flagsOf(*rig.query), step.flags);
        if (step.image) {
            EXPECT_EQ(rig.imageText(), step.image);
        }
        if (step.pending >= 0) {
            EXPECT_EQ(int(rig.query->pendingChanges().size()), step.pending);
        }
    }
    rig.destroy();
    EXPECT_EQ(fixtures::readFile(db), before);
    EXPECT_FALSE(std::filesystem::exists(dir / "images.mjf-journal"));
}

INSTANTIATE_TEST_SUITE_P(Store, RecordOperations, ::testing::ValuesIn(kSequences),
                         [](const auto& info) { return std::string(info.param.name); });

// The pending-changes list: one entry per record in the order of its first change, holding the
// values from before that change; a deletion turns an entry into a deletion.
TEST(PendingChanges, OneEntryPerRecordWithItsFirstValues) {
    fixtures::TempDir dir;
    fixtures::writeImageDatabase(dir / "db", fixtures::numberedRows(3));
    StoreRig rig(dir / "db");
    rig.open();
    TSQLQuery& q = *rig.query;
    auto write = [&](const char* t) {
        q.setValue(rig.imageData(), std::make_shared<const TBytes>(storetest::bytes(t)));
    };
    q.edit();
    write("first");
    q.post();
    q.edit();
    write("second");
    q.post();
    q.next();
    q.insert();
    q.post();
    q.deleteRecord(); // the inserted record
    q.deleteRecord(); // former record 2

    const auto& pending = q.pendingChanges();
    ASSERT_EQ(pending.size(), 3u);
    using Kind = TPendingChange::Kind;
    EXPECT_EQ(pending[0].kind, Kind::Modified);
    ASSERT_EQ(pending[0].oldValues.size(), 3u);
    EXPECT_EQ(std::get<std::int32_t>(pending[0].oldValues[0]), 1);
    // Bytes left in the table stand as they are; reading them gives the bytes of before.
    const auto oldText = [&](const TFieldValue& v) {
        return storetest::text(*std::get<TBlobData>(q.resolve(v, rig.imageData())));
    };
    EXPECT_EQ(oldText(pending[0].oldValues[2]), "row 1");
    EXPECT_EQ(pending[1].kind, Kind::Deleted);
    EXPECT_TRUE(pending[1].oldValues.empty()); // an inserted record has no earlier values
    EXPECT_EQ(pending[2].kind, Kind::Deleted);
    EXPECT_EQ(oldText(pending[2].oldValues[2]), "row 2");
    q.first();
    EXPECT_EQ(rig.imageText(), "second");
}

} // namespace
