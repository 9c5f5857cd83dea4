// Parsing cost against document size: a document of long strings (the case
// the chunked string builder exists for) and one of many small members. The
// per-byte rate should stay flat from 1 MB to 10 MB.
#include "common/json/JSON.h"

#include <benchmark/benchmark.h>

namespace {

QString longStrings(qsizetype bytes)
{
    QString text = QStringLiteral("{");
    const QString chunk = QString(64 * 1024, u'x');
    int i = 0;
    while (text.size() * 2 < bytes) {
        text += QStringLiteral("\"s%1\":\"").arg(i++) + chunk + QStringLiteral("\\n\\u0041\",");
    }
    text += QStringLiteral("\"end\":1}");
    return text;
}

QString manyMembers(qsizetype bytes)
{
    QString text = QStringLiteral("[");
    int i = 0;
    while (text.size() * 2 < bytes) {
        text += QStringLiteral("{\"Appversion\":%1.25,\"Dbversion\":%2,\"Forceappupdate\":\"N\",'k':[true,null]},")
                    .arg(i)
                    .arg(i + 1);
        ++i;
    }
    text += QStringLiteral("{}]");
    return text;
}

void run(benchmark::State& state, QString (*make)(qsizetype))
{
    const QString text = make(state.range(0) * 1024 * 1024);
    for (auto _ : state) {
        const dbmaint::JSON::Value v = dbmaint::JSON::Parse(text);
        benchmark::DoNotOptimize(v.count());
    }
    if (!dbmaint::JSON::ParserErrors().isEmpty())
        state.SkipWithError("the document did not read cleanly");
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}

void BM_ParseLongStrings(benchmark::State& state)
{
    run(state, longStrings);
}
void BM_ParseManyMembers(benchmark::State& state)
{
    run(state, manyMembers);
}

} // namespace

BENCHMARK(BM_ParseLongStrings)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseManyMembers)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
