#include "store/DataSource.h"
#include "store/SQLQuery.h"
#include "store/SQLTransaction.h"
#include "store/SQLite3Connection.h"
#include "support/FixtureDatabase.h"
#include "view/DBNavigator.h"

#include <benchmark/benchmark.h>

using namespace blobview;

namespace {

// The cost of one enabling recomputation of all ten buttons (the open group), as the bar does
// on "record set opened", on a record set in the browse state.
void BM_NavigatorEnablingRecomputation(benchmark::State& state) {
    fixtures::TempDir dir;
    fixtures::writeImageDatabase(dir / "nav.db", fixtures::numberedRows(25));
    TSQLite3Connection connection;
    TSQLTransaction transaction;
    TSQLQuery query;
    TDataSource source;
    connection.setName("SQLite3Connection1");
    query.setName("SQLQImageTable");
    connection.setDatabaseName((dir / "nav.db").string());
    transaction.setDatabase(&connection);
    query.setDatabase(&connection);
    query.setTransaction(&transaction);
    query.setSQL({"Select * from tblImageData"});
    source.setDataSet(&query);
    TDBNavigator navigator;
    navigator.resize(505, 41);
    navigator.setDataSource(&source);
    query.open();
    query.next(); // neither at the beginning nor at the end: every rule is evaluated
    for (auto _ : state)
        source.dataEvent(TDataEvent::Opened, nullptr);
    state.SetLabel(navigator.button(TDBNavButtonType::nbFirst)->isEnabled() ? "First enabled"
                                                                            : "First disabled");
    query.close();
}
BENCHMARK(BM_NavigatorEnablingRecomputation)->Unit(benchmark::kMicrosecond);

} // namespace
