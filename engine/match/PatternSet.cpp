// The matcher: two-phase matching on Vectorscan.
//
// Why two phases. Vectorscan scans for thousands of patterns at once, at memory speed, when it only
// has to report where matches END. Asking it for start offsets (HS_FLAG_SOM_LEFTMOST) on every
// pattern makes the database bigger and the scan several times slower, and some patterns cannot be
// compiled with it at all. Yet DLP content is mostly clean: hits are rare. So the full text is
// scanned once, cheaply, and exact spans are worked out only where something matched.
//
// Phase 1 (prefilter). One block-mode database holds every keyword, regex and data identifier of
// the policy, compiled without start offsets. The scan callback only records hits:
//  - a pattern of fixed width (every literal keyword, most data identifiers) needs nothing more:
//    its match starts `width` bytes before its end, so each hit is a candidate span at once;
//  - a pattern of variable width gets its end offsets gathered into clusters (ends close enough
//    that their search windows overlap), which keeps memory small even when a pattern such as
//    \d+ reports an end at every byte of a long run.
// Data identifiers mostly enter phase 1 through triggers: cheap stand-ins (eleven digits in a row,
// "x@y", two check digits and eleven IBAN characters) of which one lies inside every candidate.
// Their exact patterns (bounded repeats, classes without literals) are cheap alone but make a
// database that also holds case-insensitive UTF-8 regexes several times slower; the triggers keep
// the full-text scan as fast as the keywords and regexes alone. A trigger hit is searched in
// phase 2 like an end offset, with the window reaching the pattern's width on both sides.
// SINGLEMATCH is not used: rules count matches and the incident log shows every position.
//
// Phase 2 (spans). For each cluster of a variable-width pattern, that pattern alone, compiled with
// leftmost start-of-match, is run over a window: from the pattern's maximal width before the first
// end to the last end, plus a few bytes of context on both sides so that \b, ^ and $ see the same
// neighbours as in the whole text; a span is kept only when its start and end lie inside the
// window proper. A pattern of unbounded width (".*", "\s+") is searched back 4 KiB first; when that
// finds no start the window grows until it does or reaches the start of the text.
//
// Checks and selection. Each candidate span then passes the pattern's own checks: whole word for
// keywords, validator and boundary check for data identifiers. Of the surviving spans of ONE
// pattern, the reported ones are non-overlapping, leftmost-longest: the leftmost start wins, of
// those the longest span, then the next span that starts at or after its end, and so on ("aa" in
// "aaaa" is found twice; \d+ in "123" once, as "123"). Matches of different patterns may overlap
// and are all reported. Results are sorted by offset, then id, then length.
//
// Views. A text that no view changes is scanned once, as it is. Otherwise each view is a copy of
// the text, and a long text is taken a window at a time (kViewWindowBytes, PatternSet.h): the
// window's views are built, scanned and dropped before the next, so their room stays bounded
// whatever the text's length. Each window reads a margin on both sides and reports only the
// matches that start in its own bytes, which therefore see the same neighbours as in the whole
// text.
#include "engine/match/PatternSet.h"

#include <hs/hs.h>

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <tuple>

#include "engine/match/DataIdentifiers.h"
#include "engine/match/PatternPlan.h"
#include "engine/match/ScratchPool.h"
#include "engine/match/VectorscanScan.h"
#include "engine/match/WordBoundary.h"
#include "engine/text/Payloads.h"
#include "engine/text/TextSurvey.h"
#include "engine/text/TextViews.h"

namespace vndlp::match {
namespace {

constexpr size_t kMaxPatterns = size_t{1} << 20;
constexpr uint64_t kMaxText = std::numeric_limits<uint32_t>::max();
constexpr uint32_t kContext = 4;          // one UTF-8 character on each side of a window
constexpr uint32_t kInitialReach = 4096;  // first look-back for patterns of unbounded width

struct _Candidate {
  uint32_t plan;
  uint32_t from;
  uint32_t to;
};

struct _Cluster {
  uint32_t plan;
  uint32_t first;  // smallest end offset
  uint32_t last;   // largest end offset
};

// How far a phase-2 window first reaches from a hit: the pattern's width, capped for unbounded
// patterns (a triggered data identifier has its own cap and its window never grows).
uint32_t FirstReach(const _PatternPlan& plan) {
  uint32_t reach = std::min(plan.maxWidth, plan.reachLimit);
  return plan.triggered ? reach : std::min(reach, kInitialReach);
}

// Hits closer than this share one phase-2 window. A window reaches back from the first end (and,
// for triggers, ahead of the last one).
uint64_t JoinDistance(const _PatternPlan& plan) {
  uint64_t reach = FirstReach(plan);
  return (plan.triggered ? 2 * reach : reach) + 2 * kContext;
}

// A phase-1 expression that stands in for one or more triggered plans.
struct _Trigger {
  std::string expression;
  std::vector<uint32_t> plans;
};

// Phase-1 callback state.
struct _HitCollector {
  const std::vector<_PatternPlan>* plans;
  const std::vector<_Trigger>* triggers;  // Vectorscan ids from plans->size() on
  uint8_t views;                          // plans matched in none of these views are ignored
  bool decodedOnly;                       // a decoded payload: only plans that decode
  bool Wants(const _PatternPlan& plan) const {
    return (plan.views & views) != 0 && (!decodedOnly || plan.decode);
  }
  size_t firstRoom = 16;  // candidates made room for at the first hit
  std::vector<_Candidate> candidates;
  std::vector<_Cluster> clusters;
  std::vector<int32_t> openCluster;  // per plan: index into clusters, or -1; sized on first use

  void Cluster(uint32_t index, uint32_t end) {
    if (openCluster.empty()) openCluster.assign(plans->size(), -1);
    int32_t& open = openCluster[index];
    if (open >= 0) {
      _Cluster& cluster = clusters[open];
      uint64_t join = JoinDistance((*plans)[index]);
      if (end + join >= cluster.first && end <= cluster.last + join) {
        cluster.first = std::min(cluster.first, end);
        cluster.last = std::max(cluster.last, end);
        return;
      }
    }
    open = static_cast<int32_t>(clusters.size());
    clusters.push_back({index, end, end});
  }
};

int OnHit(unsigned int index, unsigned long long /*from*/, unsigned long long to,
          unsigned int /*flags*/, void* context) {
  auto* hits = static_cast<_HitCollector*>(context);
  auto end = static_cast<uint32_t>(to);
  if (index >= hits->plans->size()) {
    for (uint32_t plan : (*hits->triggers)[index - hits->plans->size()].plans) {
      if (hits->Wants((*hits->plans)[plan])) hits->Cluster(plan, end);
    }
    return 0;
  }
  const _PatternPlan& plan = (*hits->plans)[index];
  if (!hits->Wants(plan)) return 0;
  if (plan.FixedWidth()) {
    // A text with one hit mostly has more: room for one per 512 bytes at first, not 1, 2, 4, ...
    if (hits->candidates.capacity() == 0) hits->candidates.reserve(hits->firstRoom);
    hits->candidates.push_back({index, end - plan.minWidth, end});
  } else {
    hits->Cluster(index, end);
  }
  return 0;
}

// Phase-2 callback state: spans of one pattern inside one window.
struct _SpanCollector {
  std::vector<_Candidate>* candidates;
  uint32_t plan;
  uint64_t windowStart;  // text offset of the scanned window
  uint64_t minFrom;      // spans must start at or after this text offset
  uint64_t minTo;        // ... and end within [minTo, maxTo]
  uint64_t maxTo;
  bool found;
};

int OnSpan(unsigned int /*index*/, unsigned long long from, unsigned long long to,
           unsigned int /*flags*/, void* context) {
  auto* spans = static_cast<_SpanCollector*>(context);
  uint64_t start = spans->windowStart + from;
  uint64_t end = spans->windowStart + to;
  if (start >= spans->minFrom && end >= spans->minTo && end <= spans->maxTo) {
    spans->candidates->push_back(
        {spans->plan, static_cast<uint32_t>(start), static_cast<uint32_t>(end)});
    spans->found = true;
  }
  return 0;
}

// The bytes a second-pass search reads for one cluster of hits, and where its spans may lie.
struct _SpanWindow {
  uint64_t start;    // text offset of the window's first byte
  uint64_t end;      // one past its last
  uint64_t minFrom;  // spans must start at or after this text offset
  uint64_t minTo;    // ... and end within [minTo, maxTo]
  uint64_t maxTo;
};

// The window of `cluster` reaching `reach` bytes back from its first hit. Exact ends: spans must
// end at one of the cluster's ends. Triggers: anywhere in the window proper, which reaches `reach`
// bytes ahead of the last trigger hit too.
_SpanWindow WindowOf(const _PatternPlan& plan, const _Cluster& cluster, uint64_t reach,
                     uint64_t textSize) {
  const uint64_t ahead = plan.triggered ? reach : 0;
  _SpanWindow window;
  window.start = cluster.first > reach + kContext ? cluster.first - reach - kContext : 0;
  window.end = std::min<uint64_t>(textSize, uint64_t{cluster.last} + ahead + kContext);
  window.minFrom = window.start == 0 ? 0 : window.start + kContext;
  window.minTo = plan.triggered ? 0 : cluster.first;
  window.maxTo = !plan.triggered          ? cluster.last
                 : window.end == textSize ? window.end
                                          : window.end - kContext;
  return window;
}

// Windows of one triggered plan are searched in one call: their bytes one after another, each
// followed by a NUL byte (a call has a cost of its own, whatever its window). A span that lies in
// one window starts where a search of that window alone finds it: the leftmost start of an end in
// the window. A span reported across the end of a window (a negated class can take the NUL) says
// otherwise, and that window is searched alone instead; so is every window of a plan with an
// anchor, which would see a neighbour's bytes for the text's edge. The spans are those of the
// windows' own searches in any case.
constexpr size_t kBatchBytes = 64 * 1024;

struct _BatchCollector {
  uint32_t plan;
  const std::vector<_SpanWindow>* windows;
  const std::vector<uint64_t>* offsets;                 // where each window starts in the batch
  std::vector<std::pair<uint32_t, _Candidate>>* found;  // window, span
  std::vector<uint8_t>* crossed;                        // by window
};

int OnBatchSpan(unsigned int /*index*/, unsigned long long from, unsigned long long to,
                unsigned int /*flags*/, void* context) {
  auto* batch = static_cast<_BatchCollector*>(context);
  if (to == 0) return 0;
  const std::vector<uint64_t>& offsets = *batch->offsets;
  // The window that holds the span's last byte.
  const auto k = static_cast<size_t>(std::upper_bound(offsets.begin(), offsets.end(), to - 1) -
                                     offsets.begin() - 1);
  const _SpanWindow& window = (*batch->windows)[k];
  const uint64_t base = offsets[k];
  if (from < base || to > base + (window.end - window.start)) {
    (*batch->crossed)[k] = 1;
    return 0;
  }
  const uint64_t start = window.start + (from - base);
  const uint64_t end = window.start + (to - base);
  if (start >= window.minFrom && end >= window.minTo && end <= window.maxTo) {
    batch->found->push_back(
        {static_cast<uint32_t>(k),
         {batch->plan, static_cast<uint32_t>(start), static_cast<uint32_t>(end)}});
  }
  return 0;
}

std::string VectorscanError(const char* what, hs_error_t rc) {
  return std::string(what) + " failed (Vectorscan error " + std::to_string(rc) + ")";
}

class CVectorscanPatternSet final : public PatternSet {
 public:
  ~CVectorscanPatternSet() override {
    m_pScratch.reset();  // scratches before databases
    for (hs_database_t* db : m_vecSpanDatabases) hs_free_database(db);
    hs_free_database(m_pDatabase);
  }

  bool Build(const std::vector<PatternSpec>& specs, std::string* error);
  using PatternSet::Scan;
  bool Scan(std::string_view text, std::vector<PatternMatch>* out, std::string* error,
            std::vector<RejectedMatch>* rejected, bool* payloadsCut) const override;

 private:
  // Matches the plans of `views` (and with `decodedOnly`, only those that decode) in one view;
  // positions are the view's.
  bool ScanView(std::string_view text, uint8_t views, bool decodedOnly,
                std::vector<PatternMatch>* out, std::string* error,
                std::vector<RejectedMatch>* rejected) const;
  // Matches one text (the input or a decoded payload) in every view its plans need, a window at
  // a time when views must be built for a long text.
  bool ScanLayer(std::string_view text, const text::TextSurvey& survey, bool decodedOnly,
                 std::vector<PatternMatch>* out, std::string* error,
                 std::vector<RejectedMatch>* rejected) const;
  // The same for one piece of text, its views built whole.
  bool ScanViews(std::string_view text, const text::TextSurvey& survey, bool decodedOnly,
                 std::vector<PatternMatch>* out, std::string* error,
                 std::vector<RejectedMatch>* rejected) const;
  bool PreparePlan(const PatternSpec& spec, size_t index, std::string* error);
  bool AllocateScratch(std::string* error);
  bool FindSpans(std::string_view text, const _Cluster& cluster, hs_scratch_t* scratch,
                 std::vector<_Candidate>* candidates, std::string* error) const;
  // Appends the spans of `plan` in `window`; *found tells whether there was one.
  bool SearchWindow(std::string_view text, uint32_t plan, const _SpanWindow& window,
                    hs_scratch_t* scratch, std::vector<_Candidate>* candidates, bool* found,
                    std::string* error) const;
  // The same for several windows of one triggered plan, searched in one call where that finds
  // what their own searches find (kBatchBytes above), in the order of the windows.
  bool SearchBatch(std::string_view text, uint32_t plan, const std::vector<_SpanWindow>& windows,
                   CScanWorkspace* workspace, std::vector<_Candidate>* candidates,
                   std::string* error) const;
  bool Accepts(std::string_view text, const _Candidate& candidate, Rejection* reason) const;

  std::vector<_PatternPlan> m_vecPlans;
  std::vector<_Trigger> m_vecTriggers;
  uint8_t m_uViews = 0;                            // the views some plan is matched in
  bool m_bAnyDecode = false;                       // some plan is matched in decoded payloads
  hs_database_t* m_pDatabase = nullptr;            // phase 1: every pattern, no start offsets
  std::vector<hs_database_t*> m_vecSpanDatabases;  // phase 2: per plan, null for fixed width
  std::unique_ptr<CScratchPool> m_pScratch;
};

bool CVectorscanPatternSet::Build(const std::vector<PatternSpec>& specs, std::string* error) {
  if (specs.size() > kMaxPatterns) {
    *error = "too many patterns: " + std::to_string(specs.size()) + " (at most " +
             std::to_string(kMaxPatterns) + ")";
    return false;
  }
  m_vecPlans.resize(specs.size());
  for (size_t i = 0; i < specs.size(); ++i) {
    if (!PlanPattern(specs[i], i, &m_vecPlans[i], error)) return false;
  }
  if (m_vecPlans.empty()) return true;
  if (hs_valid_platform() != HS_SUCCESS) {
    *error = "this processor is not supported by Vectorscan";
    return false;
  }
  for (const _PatternPlan& plan : m_vecPlans) {
    m_uViews |= plan.views;
    m_bAnyDecode = m_bAnyDecode || plan.decode;
  }
  m_vecSpanDatabases.assign(m_vecPlans.size(), nullptr);
  for (size_t i = 0; i < m_vecPlans.size(); ++i) {
    if (!PreparePlan(specs[i], i, error)) return false;
  }

  // Phase 1 holds every plan's expression, except that triggered plans are represented by their
  // triggers (each distinct trigger once, after the plans).
  std::vector<const char*> expressions;
  std::vector<unsigned> flags;
  std::vector<unsigned> ids;
  for (size_t i = 0; i < m_vecPlans.size(); ++i) {
    const _PatternPlan& plan = m_vecPlans[i];
    if (!plan.triggered) {
      expressions.push_back(plan.expression.c_str());
      flags.push_back(plan.flags);
      ids.push_back(static_cast<unsigned>(i));
      continue;
    }
    for (const char* trigger : plan.dataIdentifier->triggers) {
      if (trigger == nullptr) continue;
      auto found = std::find_if(m_vecTriggers.begin(), m_vecTriggers.end(),
                                [&](const _Trigger& t) { return t.expression == trigger; });
      if (found == m_vecTriggers.end()) {
        m_vecTriggers.push_back({trigger, {}});
        found = m_vecTriggers.end() - 1;
      }
      found->plans.push_back(static_cast<uint32_t>(i));
    }
  }
  for (size_t t = 0; t < m_vecTriggers.size(); ++t) {
    expressions.push_back(m_vecTriggers[t].expression.c_str());
    flags.push_back(0);
    ids.push_back(static_cast<unsigned>(m_vecPlans.size() + t));
  }
  hs_compile_error_t* compileError = nullptr;
  hs_error_t rc = hs_compile_multi(expressions.data(), flags.data(), ids.data(),
                                   static_cast<unsigned>(expressions.size()), HS_MODE_BLOCK,
                                   nullptr, &m_pDatabase, &compileError);
  if (rc != HS_SUCCESS) {
    std::string message = compileError != nullptr ? compileError->message : "unknown error";
    int which = compileError != nullptr ? compileError->expression : -1;
    if (which >= 0) which = static_cast<int>(ids[which]);
    *error = which >= 0 && static_cast<size_t>(which) < specs.size()
                 ? DescribePattern(specs[which], which) + ": " + message
                 : "cannot compile the patterns: " + message;
    hs_free_compile_error(compileError);
    return false;
  }
  return AllocateScratch(error);
}

// Analyses each expression alone: its widths decide whether it needs a span database, and a
// syntax error is reported here with the pattern's own message. A regex that fails with Unicode
// properties is tried once more without them.
bool CVectorscanPatternSet::PreparePlan(const PatternSpec& spec, size_t index, std::string* error) {
  _PatternPlan& plan = m_vecPlans[index];
  std::string message;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt == 1) {
      if (!plan.hasFallback) break;
      plan.flags = plan.fallbackFlags;
    }
    hs_expr_info_t* info = nullptr;
    hs_compile_error_t* compileError = nullptr;
    if (hs_expression_info(plan.expression.c_str(), plan.flags, &info, &compileError) !=
        HS_SUCCESS) {
      message = compileError != nullptr ? compileError->message : "cannot be analysed";
      hs_free_compile_error(compileError);
      continue;
    }
    plan.minWidth = info->min_width;
    plan.maxWidth = info->max_width;
    free(info);  // allocated by Vectorscan's default allocator (malloc)
    if (plan.FixedWidth() && !plan.triggered) return true;
    if (hs_compile(plan.expression.c_str(), plan.flags | HS_FLAG_SOM_LEFTMOST, HS_MODE_BLOCK,
                   nullptr, &m_vecSpanDatabases[index], &compileError) == HS_SUCCESS) {
      return true;
    }
    message = std::string("cannot locate where its matches start: ") +
              (compileError != nullptr ? compileError->message : "unknown error");
    hs_free_compile_error(compileError);
  }
  *error = DescribePattern(spec, index) + ": " + message;
  return false;
}

bool CVectorscanPatternSet::AllocateScratch(std::string* error) {
  hs_scratch_t* prototype = nullptr;
  hs_error_t rc = hs_alloc_scratch(m_pDatabase, &prototype);
  for (size_t i = 0; rc == HS_SUCCESS && i < m_vecSpanDatabases.size(); ++i) {
    if (m_vecSpanDatabases[i] != nullptr) rc = hs_alloc_scratch(m_vecSpanDatabases[i], &prototype);
  }
  if (rc != HS_SUCCESS) {
    if (prototype != nullptr) hs_free_scratch(prototype);
    *error = VectorscanError("allocating scratch space", rc);
    return false;
  }
  m_pScratch = std::make_unique<CScratchPool>(prototype);
  return true;
}

bool CVectorscanPatternSet::FindSpans(std::string_view text, const _Cluster& cluster,
                                      hs_scratch_t* scratch, std::vector<_Candidate>* candidates,
                                      std::string* error) const {
  const _PatternPlan& plan = m_vecPlans[cluster.plan];
  uint64_t reach = FirstReach(plan);
  for (;;) {
    const _SpanWindow window = WindowOf(plan, cluster, reach, text.size());
    bool found = false;
    if (!SearchWindow(text, cluster.plan, window, scratch, candidates, &found, error)) return false;
    uint64_t limit = std::min(plan.maxWidth, plan.reachLimit);
    if (found || plan.triggered || window.start == 0 || reach >= limit) return true;
    reach = std::min<uint64_t>(limit, reach * 4);
  }
}

bool CVectorscanPatternSet::SearchWindow(std::string_view text, uint32_t plan,
                                         const _SpanWindow& window, hs_scratch_t* scratch,
                                         std::vector<_Candidate>* candidates, bool* found,
                                         std::string* error) const {
  _SpanCollector spans{candidates,   plan,         window.start, window.minFrom,
                       window.minTo, window.maxTo, false};
  hs_error_t rc =
      BlockScan()(m_vecSpanDatabases[plan], text.data() + window.start,
                  static_cast<unsigned>(window.end - window.start), 0, scratch, OnSpan, &spans);
  if (rc != HS_SUCCESS) {
    *error = VectorscanError("locating match starts", rc);
    return false;
  }
  *found = spans.found;
  return true;
}

bool CVectorscanPatternSet::SearchBatch(std::string_view text, uint32_t plan,
                                        const std::vector<_SpanWindow>& windows,
                                        CScanWorkspace* workspace,
                                        std::vector<_Candidate>* candidates,
                                        std::string* error) const {
  bool found = false;
  if (windows.size() == 1)
    return SearchWindow(text, plan, windows[0], workspace->scratch, candidates, &found, error);
  std::string& bytes = workspace->spanBatch;
  std::vector<uint64_t> offsets;
  offsets.reserve(windows.size());
  bytes.clear();
  for (const _SpanWindow& window : windows) {
    offsets.push_back(bytes.size());
    bytes.append(text.substr(window.start, window.end - window.start));
    bytes.push_back('\0');
  }
  std::vector<std::pair<uint32_t, _Candidate>> spans;
  std::vector<uint8_t> crossed(windows.size(), 0);
  _BatchCollector batch{plan, &windows, &offsets, &spans, &crossed};
  hs_error_t rc =
      BlockScan()(m_vecSpanDatabases[plan], bytes.data(), static_cast<unsigned>(bytes.size()), 0,
                  workspace->scratch, OnBatchSpan, &batch);
  if (rc != HS_SUCCESS) {
    *error = VectorscanError("locating match starts", rc);
    return false;
  }
  // In the order the windows' own searches would have given them.
  size_t next = 0;
  for (uint32_t k = 0; k < windows.size(); ++k) {
    const size_t first = next;
    while (next < spans.size() && spans[next].first == k) ++next;
    if (crossed[k] != 0) {
      if (!SearchWindow(text, plan, windows[k], workspace->scratch, candidates, &found, error))
        return false;
      continue;
    }
    for (size_t i = first; i < next; ++i) candidates->push_back(spans[i].second);
  }
  return true;
}

bool CVectorscanPatternSet::Accepts(std::string_view text, const _Candidate& candidate,
                                    Rejection* reason) const {
  const _PatternPlan& plan = m_vecPlans[candidate.plan];
  if (plan.dataIdentifier != nullptr) {
    if (plan.dataIdentifier->touches(text, candidate.from, candidate.to)) {
      *reason = Rejection::kTouches;
      return false;
    }
    *reason = Rejection::kValidator;
    return plan.dataIdentifier->validate(
        text.substr(candidate.from, candidate.to - candidate.from));
  }
  *reason = Rejection::kNotWholeWord;
  if (plan.wholeWord) return IsWholeWord(text, candidate.from, candidate.to);
  if (plan.wordStart && !IsWordBoundaryAt(text, candidate.from)) return false;
  if (plan.wordEnd && !IsWordBoundaryAt(text, candidate.to)) return false;
  if (plan.boundaryCheck != nullptr &&
      !plan.boundaryCheck->Matches(text, candidate.from, candidate.to)) {
    return false;
  }
  return true;
}

// Each plan's candidates, leftmost start first, of those the longest first.
bool PlanOrder(const _Candidate& a, const _Candidate& b) {
  if (a.plan != b.plan) return a.plan < b.plan;
  if (a.from != b.from) return a.from < b.from;
  return a.to > b.to;
}

// A reported span as a small record, before it becomes a match.
struct _Reported {
  uint32_t id;
  uint32_t from;
  uint32_t length;
  uint8_t confidence;
};

// The order matches are reported in: by offset, then id, then length.
bool ReportOrder(const _Reported& a, const _Reported& b) {
  if (a.from != b.from) return a.from < b.from;
  if (a.id != b.id) return a.id < b.id;
  return a.length < b.length;
}

// Where each plan's next reported span may start (leftmost-longest selection: a span that starts
// before the end of the plan's last reported one is skipped), in the scan's workspace. Only the
// entries a selection set are reset after it, so a view with a hit costs nothing for the policy's
// other patterns.
class PlanCursors {
 public:
  PlanCursors(CScanWorkspace* workspace, size_t plans)
      : m_table(workspace->planCursors), m_touched(workspace->planTouched) {
    if (m_table.size() < plans) m_table.resize(plans, 0);
  }
  ~PlanCursors() {
    for (uint32_t plan : m_touched) m_table[plan] = 0;
    m_touched.clear();
  }
  PlanCursors(const PlanCursors&) = delete;
  PlanCursors& operator=(const PlanCursors&) = delete;

  // True when `candidate` is reported: it starts at or after its plan's cursor, which then moves
  // past it. Candidates of one plan must come leftmost first, of equal starts the longest first.
  bool Take(const _Candidate& candidate) {
    uint32_t& cursor = m_table[candidate.plan];
    if (candidate.from < cursor) return false;
    if (cursor == 0) m_touched.push_back(candidate.plan);
    // A span never ends before it starts, so an empty span cannot stall the cursor.
    cursor = std::max(candidate.to, candidate.from + 1);
    return true;
  }

 private:
  std::vector<uint32_t>& m_table;
  std::vector<uint32_t>& m_touched;
};

// The turned-down candidates worth telling: per pattern leftmost-longest, none overlapping a
// reported match of that pattern or an earlier one of them.
void SelectRejected(std::vector<std::pair<_Candidate, Rejection>> turnedDown,
                    const std::vector<_Candidate>& reported, const std::vector<_PatternPlan>& plans,
                    std::vector<RejectedMatch>* out) {
  std::sort(turnedDown.begin(), turnedDown.end(), [](const auto& a, const auto& b) {
    if (a.first.plan != b.first.plan) return a.first.plan < b.first.plan;
    if (a.first.from != b.first.from) return a.first.from < b.first.from;
    return a.first.to > b.first.to;
  });
  uint32_t plan = std::numeric_limits<uint32_t>::max();
  uint32_t cursor = 0;
  for (const auto& [candidate, reason] : turnedDown) {
    if (candidate.plan != plan) {
      plan = candidate.plan;
      cursor = 0;
    } else if (candidate.from < cursor) {
      continue;
    }
    // `reported` is sorted by (plan, from) and its spans of one plan do not overlap, so only the
    // last one starting before the candidate's end can overlap it.
    auto next = std::lower_bound(reported.begin(), reported.end(), candidate,
                                 [](const _Candidate& a, const _Candidate& c) {
                                   return a.plan != c.plan ? a.plan < c.plan : a.from < c.to;
                                 });
    if (next != reported.begin()) {
      const _Candidate& before = *std::prev(next);
      if (before.plan == candidate.plan && before.to > candidate.from) continue;
    }
    cursor = std::max(candidate.to, candidate.from + 1);
    out->push_back({plans[plan].id, candidate.from, candidate.to - candidate.from, reason});
  }
}

bool CVectorscanPatternSet::ScanView(std::string_view text, uint8_t views, bool decodedOnly,
                                     std::vector<PatternMatch>* out, std::string* error,
                                     std::vector<RejectedMatch>* rejected) const {
  if (text.empty()) return true;
  if (text.size() > kMaxText) {
    *error = "text of " + std::to_string(text.size()) + " bytes is larger than the matcher's " +
             std::to_string(kMaxText) + " bytes";
    return false;
  }
  CScratchLease scratch(m_pScratch.get(), error);
  if (scratch.get() == nullptr) return false;

  _HitCollector hits{&m_vecPlans,
                     &m_vecTriggers,
                     views,
                     decodedOnly,
                     std::clamp<size_t>(text.size() / 512, 16, size_t{1} << 16),
                     {},
                     {},
                     {}};
  hs_error_t rc = BlockScan()(m_pDatabase, text.data(), static_cast<unsigned>(text.size()), 0,
                              scratch.get(), OnHit, &hits);
  if (rc != HS_SUCCESS) {
    *error = VectorscanError("scanning", rc);
    return false;
  }
  if (hits.candidates.empty() && hits.clusters.empty()) return true;
  const size_t direct = hits.candidates.size();

  // Phase 2. Ends may arrive out of order, so clusters are merged once more after sorting.
  std::sort(hits.clusters.begin(), hits.clusters.end(), [](const _Cluster& a, const _Cluster& b) {
    return a.plan != b.plan ? a.plan < b.plan : a.first < b.first;
  });
  // Clusters of a triggered plan are searched a batch of windows at a time.
  std::vector<_SpanWindow> batchWindows;
  uint32_t batchPlan = 0;
  size_t batchBytes = 0;
  auto flush = [&]() {
    if (batchWindows.empty()) return true;
    const bool searched =
        SearchBatch(text, batchPlan, batchWindows, scratch.workspace(), &hits.candidates, error);
    batchWindows.clear();
    batchBytes = 0;
    return searched;
  };
  for (size_t i = 0; i < hits.clusters.size();) {
    _Cluster cluster = hits.clusters[i];
    uint64_t join = JoinDistance(m_vecPlans[cluster.plan]);
    size_t next = i + 1;
    for (; next < hits.clusters.size() && hits.clusters[next].plan == cluster.plan &&
           hits.clusters[next].first <= cluster.last + join;
         ++next) {
      cluster.last = std::max(cluster.last, hits.clusters[next].last);
    }
    const _PatternPlan& plan = m_vecPlans[cluster.plan];
    if (!plan.triggered) {
      if (!flush() || !FindSpans(text, cluster, scratch.get(), &hits.candidates, error))
        return false;
    } else {
      const _SpanWindow window = WindowOf(plan, cluster, FirstReach(plan), text.size());
      if (batchPlan != cluster.plan || batchBytes + (window.end - window.start) > kBatchBytes) {
        if (!flush()) return false;
        batchPlan = cluster.plan;
      }
      batchWindows.push_back(window);
      batchBytes += window.end - window.start + 1;
      if (!plan.batchable && !flush()) return false;  // searched alone
    }
    i = next;
  }
  if (!flush()) return false;

  // The candidates that pass their checks are kept in place; the rest are dropped, or kept aside
  // for an explanation. The full-text scan's own candidates (fixed-width plans) stay ahead of the
  // spans phase 2 found (the other plans): the two parts are ordered apart.
  std::vector<_Candidate>& accepted = hits.candidates;
  std::vector<std::pair<_Candidate, Rejection>> turnedDown;
  size_t kept = 0;
  size_t keptDirect = 0;
  for (size_t i = 0; i < accepted.size(); ++i) {
    if (i == direct) keptDirect = kept;
    const _Candidate candidate = accepted[i];
    Rejection reason = Rejection::kValidator;
    if (Accepts(text, candidate, &reason)) {
      accepted[kept++] = candidate;
    } else if (rejected != nullptr) {
      turnedDown.emplace_back(candidate, reason);
    }
  }
  if (direct == accepted.size()) keptDirect = kept;
  accepted.resize(kept);
  const auto directEnd = accepted.begin() + static_cast<ptrdiff_t>(keptDirect);
  // Vectorscan reports the full-text scan's matches in the order of their ends, and a fixed-width
  // plan's spans that end in order start in order too: then they are each plan's leftmost first
  // already. Sorted per plan only when they came otherwise.
  if (!std::is_sorted(accepted.begin(), directEnd,
                      [](const _Candidate& a, const _Candidate& b) { return a.to < b.to; })) {
    std::sort(accepted.begin(), directEnd, PlanOrder);
  }
  if (!std::is_sorted(directEnd, accepted.end(), PlanOrder))
    std::sort(directEnd, accepted.end(), PlanOrder);

  // The reported spans are ordered as small records and become matches once, in their final
  // order: sorting the matches themselves moved their strings.
  std::vector<_Reported> selectedDirect;
  std::vector<_Reported> selectedSpans;
  selectedDirect.reserve(keptDirect);
  std::vector<_Candidate> reported;  // kept only for the rejected candidates
  PlanCursors cursors(scratch.workspace(), m_vecPlans.size());
  auto select = [&](std::vector<_Candidate>::const_iterator from,
                    std::vector<_Candidate>::const_iterator to, std::vector<_Reported>* selected) {
    for (auto it = from; it != to; ++it) {
      const _Candidate& candidate = *it;
      if (!cursors.Take(candidate)) continue;
      uint8_t confidence = 0;
      const _PatternPlan& plan = m_vecPlans[candidate.plan];
      if (const _DataIdentifierDef* def = plan.dataIdentifier) {
        // Judged where it was found: a supporting keyword in the same view of the same payload.
        confidence = CandidateConfidence(*def, text, candidate.from, candidate.to, plan.proximity);
      }
      selected->push_back({plan.id, candidate.from, candidate.to - candidate.from, confidence});
      if (rejected != nullptr) reported.push_back(candidate);
    }
  };
  select(accepted.begin(), directEnd, &selectedDirect);
  select(directEnd, accepted.end(), &selectedSpans);
  if (rejected != nullptr) {
    std::sort(reported.begin(), reported.end(), PlanOrder);
    SelectRejected(std::move(turnedDown), reported, m_vecPlans, rejected);
  }
  // Spans that do not overlap come in text order already; each part is sorted only when two
  // reported spans of different plans overlap.
  for (std::vector<_Reported>* selected : {&selectedDirect, &selectedSpans}) {
    if (!std::is_sorted(selected->begin(), selected->end(), ReportOrder))
      std::sort(selected->begin(), selected->end(), ReportOrder);
  }
  const size_t needed = out->size() + selectedDirect.size() + selectedSpans.size();
  if (needed > out->capacity()) out->reserve(std::max(needed, 2 * out->capacity()));
  auto emit = [out](const _Reported& match) {
    PatternMatch& made = out->emplace_back();  // made in place: no match is moved
    made.id = match.id;
    made.offset = match.from;
    made.length = match.length;
    made.confidence = match.confidence;
  };
  size_t j = 0;
  for (const _Reported& match : selectedDirect) {
    for (; j < selectedSpans.size() && ReportOrder(selectedSpans[j], match); ++j)
      emit(selectedSpans[j]);
    emit(match);
  }
  for (; j < selectedSpans.size(); ++j) emit(selectedSpans[j]);
  return true;
}

// Moves a match (or a turned-down candidate) of a derived text to the text it was made from.
template <typename Match>
void MapBack(const text::SpanMap& map, Match* match) {
  if (map.Empty()) return;
  uint64_t from = 0;
  uint64_t to = 0;
  map.ToSource(match->offset, match->offset + match->length, &from, &to);
  match->offset = from;
  match->length = to - from;
}

// Scans one view with `scan` and moves what it found through `maps` (innermost first) to the
// layer's text.
template <typename ScanFn>
bool ScanMapped(ScanFn scan, std::initializer_list<const text::SpanMap*> maps,
                std::vector<PatternMatch>* out, std::vector<RejectedMatch>* rejected) {
  std::vector<PatternMatch> found;
  std::vector<RejectedMatch> turnedDown;
  if (!scan(&found, rejected != nullptr ? &turnedDown : nullptr)) return false;
  for (const text::SpanMap* map : maps) {
    for (PatternMatch& match : found) MapBack(*map, &match);
    for (RejectedMatch& match : turnedDown) MapBack(*map, &match);
  }
  out->insert(out->end(), std::make_move_iterator(found.begin()),
              std::make_move_iterator(found.end()));
  if (rejected != nullptr) rejected->insert(rejected->end(), turnedDown.begin(), turnedDown.end());
  return true;
}

// The first byte of the character that holds byte `at` (at most three bytes back).
size_t CharacterStart(std::string_view text, size_t at) {
  for (int back = 0; back < 3 && at > 0 && at < text.size() &&
                     (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
       ++back) {
    --at;
  }
  return at;
}

bool CVectorscanPatternSet::ScanLayer(std::string_view text, const text::TextSurvey& survey,
                                      bool decodedOnly, std::vector<PatternMatch>* out,
                                      std::string* error,
                                      std::vector<RejectedMatch>* rejected) const {
  // Text that no view changes (ASCII, most Chinese) is every view at once: one scan, positions as
  // they are.
  if (survey.changes == 0) return ScanView(text, m_uViews, decodedOnly, out, error, rejected);
  if (text.size() <= kViewWindowBytes + 2 * kViewMarginBytes)
    return ScanViews(text, survey, decodedOnly, out, error, rejected);
  // Window by window: each owns the matches that start in it, and reads a margin on both sides
  // so that those matches see the text around them as in the whole text.
  std::vector<PatternMatch> found;
  std::vector<RejectedMatch> turnedDown;
  for (size_t owned = 0; owned < text.size();) {
    size_t ownedEnd = owned + kViewWindowBytes >= text.size()
                          ? text.size()
                          : CharacterStart(text, owned + kViewWindowBytes);
    if (ownedEnd <= owned) ownedEnd = std::min(text.size(), owned + kViewWindowBytes);
    const size_t from =
        owned <= kViewMarginBytes ? 0 : CharacterStart(text, owned - kViewMarginBytes);
    const size_t to = ownedEnd + kViewMarginBytes >= text.size()
                          ? text.size()
                          : CharacterStart(text, ownedEnd + kViewMarginBytes);
    const std::string_view window = text.substr(from, to - from);
    found.clear();
    turnedDown.clear();
    if (!ScanViews(window, text::Survey(window), decodedOnly, &found, error,
                   rejected != nullptr ? &turnedDown : nullptr)) {
      return false;
    }
    for (PatternMatch& match : found) {
      match.offset += from;
      if (match.offset >= owned && match.offset < ownedEnd) out->push_back(std::move(match));
    }
    for (RejectedMatch& match : turnedDown) {
      match.offset += from;
      if (match.offset >= owned && match.offset < ownedEnd) rejected->push_back(match);
    }
    owned = ownedEnd;
  }
  return true;
}

bool CVectorscanPatternSet::ScanViews(std::string_view text, const text::TextSurvey& survey,
                                      bool decodedOnly, std::vector<PatternMatch>* out,
                                      std::string* error,
                                      std::vector<RejectedMatch>* rejected) const {
  if (survey.changes == 0) return ScanView(text, m_uViews, decodedOnly, out, error, rejected);
  constexpr uint8_t kNormalised = kViewPlain | kViewFolded | kViewCased;
  text::TextView plain;
  if ((m_uViews & kNormalised) != 0 && (survey.changes & text::TextSurvey::kChangesPlain) != 0) {
    text::Normalize(text, &plain);
  }
  const std::string_view plainText = plain.Text(text);
  // Views that come out the same as the one they are made from are scanned with it.
  uint8_t asRaw = kViewRaw;
  uint8_t asPlain = kViewPlain;
  text::TextView lookAlike[2];  // folded, cased
  const uint8_t lookAlikeBits[2] = {kViewFolded, kViewCased};
  const uint8_t lookAlikeChanges[2] = {text::TextSurvey::kChangesFolded,
                                       text::TextSurvey::kChangesCased};
  for (int k = 0; k < 2; ++k) {
    if ((m_uViews & lookAlikeBits[k]) == 0) continue;
    if (plain.identity && (survey.changes & lookAlikeChanges[k]) == 0) {
      asPlain |= lookAlikeBits[k];  // stays the plain view
      continue;
    }
    text::Skeleton(plainText, k == 0, &lookAlike[k]);
    if (lookAlike[k].identity) asPlain |= lookAlikeBits[k];
  }
  if (plain.identity) {
    asRaw |= asPlain;
    asPlain = 0;
  }
  auto scanIn = [&](std::string_view view, uint8_t views) {
    return [this, view, views, decodedOnly, error](std::vector<PatternMatch>* found,
                                                   std::vector<RejectedMatch>* turnedDown) {
      return ScanView(view, views, decodedOnly, found, error, turnedDown);
    };
  };
  if ((asRaw & m_uViews) != 0 && !ScanMapped(scanIn(text, asRaw & m_uViews), {}, out, rejected))
    return false;
  if ((asPlain & m_uViews) != 0 &&
      !ScanMapped(scanIn(plainText, asPlain & m_uViews), {&plain.map}, out, rejected)) {
    return false;
  }
  for (int k = 0; k < 2; ++k) {
    if ((m_uViews & lookAlikeBits[k]) == 0 || lookAlike[k].identity) continue;
    if (!ScanMapped(scanIn(lookAlike[k].text, lookAlikeBits[k]), {&lookAlike[k].map, &plain.map},
                    out, rejected)) {
      return false;
    }
  }
  return true;
}

bool CVectorscanPatternSet::Scan(std::string_view text, std::vector<PatternMatch>* out,
                                 std::string* errorOut, std::vector<RejectedMatch>* rejected,
                                 bool* payloadsCut) const {
  std::string ignored;
  std::string* error = errorOut != nullptr ? errorOut : &ignored;
  if (payloadsCut != nullptr) *payloadsCut = false;
  if (m_pDatabase == nullptr || text.empty()) return true;
  std::vector<PatternMatch> matches;
  const text::TextSurvey survey = text::Survey(text);
  if (!ScanLayer(text, survey, false, &matches, error, rejected)) return false;
  if (m_bAnyDecode) {
    // Payloads two levels deep, each matched as it is decoded and dropped before the next. A match
    // counts only when it covers decoded bytes at every level: the rest of a payload is text that
    // the level above matched already.
    uint64_t budget = kMaxDecodedBytes;
    bool failed = false;
    std::vector<PatternMatch> found;
    text::VisitPayloads(text, survey, &budget, [&](text::Payload&& payload) {
      found.clear();
      const text::TextSurvey payloadSurvey = text::Survey(payload.text);
      if (!ScanLayer(payload.text, payloadSurvey, true, &found, error, nullptr)) {
        failed = true;
        return false;
      }
      text::VisitPayloads(payload.text, payloadSurvey, &budget, [&](text::Payload&& nested) {
        std::vector<PatternMatch> deeper;
        if (!ScanLayer(nested.text, text::Survey(nested.text), true, &deeper, error, nullptr)) {
          failed = true;
          return false;
        }
        for (PatternMatch& match : deeper) {
          if (!nested.map.Rewrites(match.offset, match.offset + match.length)) continue;
          MapBack(nested.map, &match);
          match.decoding = std::string(payload.kind) + ", " + nested.kind;
          found.push_back(std::move(match));
        }
        return true;
      });
      if (failed) return false;
      for (PatternMatch& match : found) {
        if (!payload.map.Rewrites(match.offset, match.offset + match.length)) continue;
        MapBack(payload.map, &match);
        if (match.decoding.empty()) match.decoding = payload.kind;
        matches.push_back(std::move(match));
      }
      return true;
    });
    if (failed) return false;
    if (payloadsCut != nullptr) *payloadsCut = budget == 0;
  }
  // The same match seen in two views (or as text and as a payload) is reported once, plainly
  // found first.
  // A text matched once, in one view and without payloads, comes back in order already.
  auto before = [](const PatternMatch& a, const PatternMatch& b) {
    return std::tie(a.offset, a.id, a.length, a.decoding) <
           std::tie(b.offset, b.id, b.length, b.decoding);
  };
  if (!std::is_sorted(matches.begin(), matches.end(), before))
    std::sort(matches.begin(), matches.end(), before);
  auto same = [](const PatternMatch& a, const PatternMatch& b) {
    return a.offset == b.offset && a.id == b.id && a.length == b.length;
  };
  matches.erase(std::unique(matches.begin(), matches.end(), same), matches.end());
  // Into an empty list the matches move whole, not one by one into fresh room.
  if (out->empty()) {
    out->swap(matches);
  } else {
    out->insert(out->end(), std::make_move_iterator(matches.begin()),
                std::make_move_iterator(matches.end()));
  }
  return true;
}

}  // namespace

cg::Result<std::shared_ptr<const PatternSet>> PatternSet::Compile(
    const std::vector<PatternSpec>& specs) {
  auto set = std::make_shared<CVectorscanPatternSet>();
  std::string message;
  if (!set->Build(specs, &message)) return cg::Status::InvalidArgument(message);
  // The scan implementation is probed once per process; here, when a policy loads, rather than in
  // the first scan a hook waits for.
  BlockScan();
  return std::shared_ptr<const PatternSet>(std::move(set));
}

std::vector<std::string> PatternSet::DataIdentifierNames() {
  std::vector<std::string> names;
  for (const _DataIdentifierDef& def : DataIdentifierTable()) names.emplace_back(def.name);
  return names;
}

}  // namespace vndlp::match
