#pragma once
// What every EDR collector offers the engine's scan cycle.
//
// A cycle makes a fresh collector from its factory, calls `collect` once and then discards it.
// `collect` appends its events to the cycle's list (which may already hold others), catches its
// own exceptions and reports failure through its result and `error`; events it appended before
// failing stay in the list.
//
// A collector that remembers what it reported (a baseline file, a read position) writes that
// memory in `commitState`, never in `collect`: the engine calls it only once the cycle's events
// are safely in the spool (or the cycle found nothing), and only for collectors whose `collect`
// succeeded. So a cycle whose events were lost reports them again next time.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "proto/EdrEvent.h"

class EdrCollector {
public:
    virtual ~EdrCollector() = default;
    virtual bool collect(std::vector<Edr::Event>& events, std::string& error) = 0;
    virtual void commitState() {}
};

// One entry of the engine's collector list: the name its log lines carry ("<name> failed: ...",
// "<name> produced N events") and how to make a fresh collector for one cycle.
struct EdrCollectorEntry {
    std::string name;
    std::function<std::unique_ptr<EdrCollector>()> make;
};
