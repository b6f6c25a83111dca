#ifndef LOOKUP_H
#define LOOKUP_H

#include <cstddef>
#include <utility>

// A mapping written as data: a table of keys and their values, read in order. The value of
// the first entry for key, or otherwise when the table has none.
template<typename Key, typename Value, std::size_t N>
Value lookUp(const std::pair<Key, Value> (&table)[N], Key key, Value otherwise)
{
    for (const std::pair<Key, Value> &entry : table) {
        if (entry.first == key)
            return entry.second;
    }
    return otherwise;
}

#endif // LOOKUP_H
