#pragma once
// A list of keys the backend asked to block.

template <typename T>
class IBlockList {
public:
    virtual ~IBlockList() = default;
    // True when the key was not listed and now is.
    virtual bool Add(const T& key) = 0;
    // True when the key was listed and no longer is.
    virtual bool Remove(const T& key) = 0;
    virtual bool Contains(const T& key) const = 0;
    virtual void Clear() = 0;
};
