#pragma once

// Drop-down lists of both settings dialogs: each entry is a text and the
// value stored for it, and the image lists they share.

#include <cstddef>

class QComboBox;

struct ListEntry {
    const char* text;
    int value;
};

// The night images and the day images, as both dialogs list them.
extern const ListEntry kNightImageEntries[4];
extern const ListEntry kDayImageEntries[2];
// The night image value that draws the night side as a plain shadow; the
// renderer draws it for any value it does not know, too.
constexpr int kSimpleShadows = -1;
// The day images the renderer takes for any value it does not know.
constexpr int kTopographicDay = -1;

void AddEntries(QComboBox* list, const ListEntry* entries, std::size_t count);
template <std::size_t N> void AddEntries(QComboBox* list, const ListEntry (&entries)[N])
{
    AddEntries(list, entries, N);
}

// Selects the entry carrying `value`; no change when none does.
void SelectValue(QComboBox* list, int value);
// Selects the entry carrying `value`, or else the one carrying `fallback`:
// a value no entry carries shows what it stands for, not a leftover choice.
void SelectValueOr(QComboBox* list, int value, int fallback);
// The value of the selected entry; -1 without a selection.
int SelectedValue(const QComboBox* list);
