#include "dlp/extract/XmlDocument.h"

#include "dlp/extract/LimitReached.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace qorv::extract {
namespace {

// pugixml takes its memory through one process-wide pair of functions. While a parse runs on a
// thread, that thread's allocations count against the parse's budget; past it the allocation
// fails and pugixml ends the parse as out of memory, so a part made of millions of empty elements
// costs the budget, not sixteen times its size.
struct TreeBudget {
    std::uint64_t limit = 0;
    std::uint64_t used = 0;
    bool exceeded = false;
};
thread_local TreeBudget* activeBudget = nullptr;

// Only a parse's growth is counted (pugixml frees a tree's pages when the tree goes), so a block
// is plain malloc memory and any free of it is a plain free.
void* budgetedAllocate(std::size_t size) {
    if (TreeBudget* budget = activeBudget) {
        if (budget->used + size > budget->limit) {
            budget->exceeded = true;
            return nullptr;
        }
        budget->used += size;
    }
    return std::malloc(size);
}

void budgetedDeallocate(void* pointer) { std::free(pointer); }

// Installed once, before the first document exists, and never changed.
const bool kBudgetInstalled = [] {
    pugi::set_memory_management_functions(budgetedAllocate, budgetedDeallocate);
    return true;
}();

class ScopedBudget {
public:
    explicit ScopedBudget(std::uint64_t limit) : budget_{limit, 0, false}, previous_(activeBudget) { activeBudget = &budget_; }
    ~ScopedBudget() { activeBudget = previous_; }
    ScopedBudget(const ScopedBudget&) = delete;
    ScopedBudget& operator=(const ScopedBudget&) = delete;
    bool exceeded() const { return budget_.exceeded; }

private:
    TreeBudget budget_;
    TreeBudget* previous_;
};

}  // namespace

std::unique_ptr<XmlDocument> parseXml(std::string text, const std::string& what, std::uint64_t treeBytes) {
    (void)kBudgetInstalled;
    auto document = std::make_unique<XmlDocument>();
    document->text = std::move(text);
    ScopedBudget budget(treeBytes);
    const pugi::xml_parse_result result = document->tree.load_buffer_inplace(
        document->text.data(), document->text.size(), pugi::parse_default, pugi::encoding_auto);
    if (budget.exceeded()) {
        document->tree.reset();
        throw EntryLimitReached(what + ": XML tree bytes", treeBytes);
    }
    if (!result) throw std::runtime_error("malformed XML in " + what + ": " + result.description());
    return document;
}

const char* localName(const pugi::xml_node& node) {
    const char* name = node.name();
    const char* colon = std::strchr(name, ':');
    return colon ? colon + 1 : name;
}

}  // namespace qorv::extract
