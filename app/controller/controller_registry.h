#pragma once
// The process's controllers, one per type: put (its init hook runs), found by type, removed
// (its close hook runs) unless registered permanently. Main thread only.

#include <QString>

#include <map>
#include <memory>
#include <typeindex>

class Controller {
public:
    virtual ~Controller() = default;
    virtual void onInit() {}
    virtual void onClose() {}
};

class ControllerRegistry {
public:
    static ControllerRegistry& instance();

    ~ControllerRegistry();  // closes what is left, newest first

    template <typename T>
    T& put(std::unique_ptr<T> controller, bool permanent = false) {
        T& placed = *controller;
        insert(std::type_index(typeid(T)), std::move(controller), permanent);
        return placed;
    }

    template <typename T>
    T* find() const {
        return static_cast<T*>(lookup(std::type_index(typeid(T))));
    }

    // False for a permanent or unknown controller.
    template <typename T>
    bool remove() {
        return erase(std::type_index(typeid(T)));
    }

    // Closes and drops every controller, permanent ones too (tests, the process's end).
    void clear();

private:
    struct Entry {
        std::unique_ptr<Controller> controller;
        bool permanent;
        int order;
    };

    void insert(std::type_index type, std::unique_ptr<Controller> controller, bool permanent);
    Controller* lookup(std::type_index type) const;
    bool erase(std::type_index type);

    std::map<std::type_index, Entry> entries_;
    int nextOrder_ = 0;
};
