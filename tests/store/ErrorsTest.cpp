// Error texts of the record set with their prefix forms, and errors raised by controls while
// they are told of a change.

#include "core/Errors.h"

#include "StoreRig.h"

#include <functional>
#include <gtest/gtest.h>

using namespace blobview;
using storetest::StoreRig;

namespace {

const char* const kInactive = "Operation cannot be performed on an inactive dataset";
const char* const kReadOnly = "SQLQImageTable : Dataset is read-only.";

struct ErrorCase {
    const char* name;
    const char* sql; // the query of the record set
    bool open;       // whether the record set is opened first
    std::function<void(StoreRig&)> action;
    const char* message;
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.name;
}

const std::vector<ErrorCase> kErrorCases = {
    {"NextClosed", "Select * from tblImageData", false, [](StoreRig& r) { r.query->next(); },
     kInactive},
    {"PriorClosed", "Select * from tblImageData", false, [](StoreRig& r) { r.query->prior(); },
     kInactive},
    {"FirstClosed", "Select * from tblImageData", false, [](StoreRig& r) { r.query->first(); },
     kInactive},
    {"LastClosed", "Select * from tblImageData", false, [](StoreRig& r) { r.query->last(); },
     kInactive},
    {"InsertClosed", "Select * from tblImageData", false, [](StoreRig& r) { r.query->insert(); },
     kInactive},
    {"AppendClosed", "Select * from tblImageData", false, [](StoreRig& r) { r.query->append(); },
     kInactive},
    {"EditClosed", "Select * from tblImageData", false, [](StoreRig& r) { r.query->edit(); },
     kInactive},
    {"RefreshClosed", "Select * from tblImageData", false, [](StoreRig& r) { r.query->refresh(); },
     kInactive},
    {"DeleteClosed", "Select * from tblImageData", false,
     [](StoreRig& r) { r.query->deleteRecord(); }, kInactive},
    {"PostClosed", "Select * from tblImageData", false, [](StoreRig& r) { r.query->post(); },
     "SQLQImageTable : Operation not allowed, dataset \"SQLQImageTable\" is not in an edit or "
     "insert state."},
    {"PostInBrowse", "Select * from tblImageData", true, [](StoreRig& r) { r.query->post(); },
     "SQLQImageTable : Operation not allowed, dataset \"SQLQImageTable\" is not in an edit or "
     "insert state."},
    {"WriteInBrowse", "Select * from tblImageData", true,
     [](StoreRig& r) { r.query->setValue(r.imageData(), std::int32_t(1)); },
     "SQLQImageTable : Operation not allowed, dataset \"SQLQImageTable\" is not in an edit or "
     "insert state."},
    {"FieldNotFound", "Select * from tblImageData", true,
     [](StoreRig& r) { r.query->fieldByName("Picture"); },
     "SQLQImageTable : Field not found : \"Picture\""},
    // A query that is not a select from one table cannot be changed.
    {"InsertReadOnly", "WITH t AS (SELECT * FROM tblImageData) SELECT * FROM t", true,
     [](StoreRig& r) { r.query->insert(); }, kReadOnly},
    {"EditReadOnly", "Select * from tblImageData, tblImageData AS b", true,
     [](StoreRig& r) { r.query->edit(); }, kReadOnly},
    {"DeleteReadOnly",
     "Select * from tblImageData a join tblImageData b on a.keyImage = b.keyImage", true,
     [](StoreRig& r) { r.query->deleteRecord(); }, kReadOnly},
};

class RecordSetErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(RecordSetErrors, MessageAndPrefix) {
    const ErrorCase& c = GetParam();
    fixtures::TempDir dir;
    fixtures::writeImageDatabase(dir / "db", fixtures::numberedRows(3));
    StoreRig rig(dir / "db", c.sql);
    if (c.open)
        rig.open();
    const int recNo = rig.query->recNo();
    try {
        c.action(rig);
        FAIL() << "no error";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.kind(), "EDatabaseError");
        EXPECT_EQ(e.message(), c.message);
    }
    // A refused operation leaves the record set as it was.
    EXPECT_EQ(rig.query->active(), c.open);
    EXPECT_EQ(rig.query->recNo(), recNo);
    EXPECT_EQ(rig.query->state(), c.open ? TDataSetState::dsBrowse : TDataSetState::dsInactive);
}

INSTANTIATE_TEST_SUITE_P(Store, RecordSetErrors, ::testing::ValuesIn(kErrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A field of another record set is neither read nor written; the error names it.
TEST(RecordSetErrors, FieldOfAnotherRecordSet) {
    fixtures::TempDir dir;
    fixtures::writeImageDatabase(dir / "db", fixtures::numberedRows(2));
    StoreRig rig(dir / "db");
    StoreRig other(dir / "db");
    rig.open();
    other.open();
    const char* const kForeign =
        "SQLQImageTable : Field \"ImageData\" does not belong to this dataset";
    try {
        rig.query->isNull(other.imageData());
        FAIL() << "no error";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.message(), kForeign);
    }
    rig.query->edit();
    try {
        rig.query->setValue(other.imageData(), TFieldValue{});
        FAIL() << "no error";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.message(), kForeign);
    }
    EXPECT_FALSE(rig.query->modified());
    EXPECT_EQ(rig.imageText(), "row 1");
}

TEST(RecordSetErrors, CancelOnClosedOrBrowsingDoesNothing) {
    fixtures::TempDir dir;
    fixtures::writeImageDatabase(dir / "db", fixtures::numberedRows(2));
    StoreRig rig(dir / "db");
    EXPECT_NO_THROW(rig.query->cancel());
    rig.open();
    rig.takeEvents();
    EXPECT_NO_THROW(rig.query->cancel());
    EXPECT_EQ(rig.takeEvents(), "");
}

// A control that fails while it is told of a change (the picture view meeting a picture it
// cannot decode) does not undo the change, and the controls bound after it are still told.
TEST(NotificationErrors, TravelToTheCallerAfterTheChangeAndEveryControlIsTold) {
    fixtures::TempDir dir;
    fixtures::writeImageDatabase(dir / "db", fixtures::numberedRows(12));
    StoreRig rig(dir / "db");
    bool failing = true;
    TDataLink view([&](TDataEvent event, TField*) {
        if (failing && (event == TDataEvent::Opened || event == TDataEvent::CurrentMoved ||
                        event == TDataEvent::DataSetChanged || event == TDataEvent::StateChanged))
            throw EInvalidGraphic("cannot decode");
    });
    std::vector<std::string> seenByNavigator;
    TDataLink navigator([&](TDataEvent event, TField* field) {
        seenByNavigator.push_back(storetest::eventCode(event, field));
    });
    // The failing control is bound first, as the picture view is in the main window.
    rig.link.setDataSource(nullptr);
    view.setDataSource(rig.source);
    navigator.setDataSource(rig.source);

    EXPECT_THROW(rig.open(), EInvalidGraphic);
    EXPECT_TRUE(rig.query->active());
    EXPECT_EQ(rig.query->recNo(), 1);

    seenByNavigator.clear();
    EXPECT_THROW(rig.query->next(), EInvalidGraphic);
    EXPECT_EQ(rig.query->recNo(), 2);
    EXPECT_EQ(seenByNavigator, (std::vector<std::string>{"Check", "Moved"}));

    // Post sends state changed and data set changed; both reach the navigator, one error out.
    failing = false;
    rig.query->edit();
    failing = true;
    seenByNavigator.clear();
    try {
        rig.query->post();
        FAIL() << "no error";
    } catch (const EInvalidGraphic& e) {
        EXPECT_EQ(e.message(), "cannot decode");
    }
    EXPECT_EQ(rig.query->state(), TDataSetState::dsBrowse);
    EXPECT_EQ(seenByNavigator, (std::vector<std::string>{"Update", "Check", "State", "Changed"}));

    // A move that leaves the edit state completes the cancel, with all its notifications, and
    // then stops: the move does not happen. The same for the post of a written value.
    for (const bool written : {false, true}) {
        SCOPED_TRACE(written ? "post" : "cancel");
        failing = false;
        rig.query->edit();
        if (written)
            rig.query->setValue(rig.imageData(), std::int32_t(1));
        failing = true;
        seenByNavigator.clear();
        EXPECT_THROW(rig.query->last(), EInvalidGraphic);
        EXPECT_EQ(rig.query->state(), TDataSetState::dsBrowse);
        EXPECT_EQ(rig.query->recNo(), 2);
        EXPECT_FALSE(rig.query->allFetched());
        EXPECT_EQ(std::holds_alternative<std::int32_t>(rig.query->value(rig.imageData())), written)
            << "the post stands";
        EXPECT_EQ(seenByNavigator, written ? (std::vector<std::string>{"Check", "Update", "Update",
                                                                       "Check", "State", "Changed"})
                                           : (std::vector<std::string>{"Check", "Update", "Check",
                                                                       "State", "Changed"}));
    }
    // A move whose own notification fails stands.
    seenByNavigator.clear();
    EXPECT_THROW(rig.query->last(), EInvalidGraphic);
    EXPECT_EQ(rig.query->recNo(), 12);
    EXPECT_EQ(seenByNavigator, (std::vector<std::string>{"Check", "Changed"}));
}

// A control that refuses at the browse-mode check stops the operation before anything changes.
TEST(NotificationErrors, AnErrorAtTheBrowseModeCheckStopsTheOperation) {
    fixtures::TempDir dir;
    fixtures::writeImageDatabase(dir / "db", fixtures::numberedRows(3));
    StoreRig rig(dir / "db");
    rig.open();
    TDataLink refusing([](TDataEvent event, TField*) {
        if (event == TDataEvent::CheckBrowseMode)
            throw EAbort("refused");
    });
    refusing.setDataSource(rig.source);
    EXPECT_THROW(rig.query->next(), EAbort);
    EXPECT_EQ(rig.query->recNo(), 1);
    refusing.setDataSource(nullptr);
    rig.query->next();
    EXPECT_EQ(rig.query->recNo(), 2);
}

// A control may unbind itself, or another control, while it is told of a change.
TEST(NotificationErrors, ControlsUnboundDuringANotificationAreNotCalled) {
    fixtures::TempDir dir;
    fixtures::writeImageDatabase(dir / "db", fixtures::numberedRows(3));
    StoreRig rig(dir / "db");
    rig.open();
    int laterCalls = 0;
    auto later = std::make_unique<TDataLink>([&](TDataEvent, TField*) { ++laterCalls; });
    TDataLink first([&](TDataEvent, TField*) { later.reset(); });
    rig.link.setDataSource(nullptr);
    first.setDataSource(rig.source);
    later->setDataSource(rig.source);
    rig.query->next();
    EXPECT_EQ(laterCalls, 0);
    EXPECT_EQ(rig.query->recNo(), 2);
}

} // namespace
