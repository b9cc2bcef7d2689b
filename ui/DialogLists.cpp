#include "ui/DialogLists.h"

#include <QComboBox>

const ListEntry kNightImageEntries[4] = {
    {"Land lights", 0}, {"Land, ocean & ice lights", 1}, {"Night Earth", 2}, {"Simple shadows", kSimpleShadows}};
const ListEntry kDayImageEntries[2] = {{"Topographic", -1}, {"Topographic & Bathymetric", -2}};

void AddEntries(QComboBox* list, const ListEntry* entries, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        list->addItem(QString::fromUtf8(entries[i].text), entries[i].value);
}

void SelectValue(QComboBox* list, int value)
{
    const int index = list->findData(value);
    if (index >= 0)
        list->setCurrentIndex(index);
}

void SelectValueOr(QComboBox* list, int value, int fallback)
{
    const int index = list->findData(value);
    list->setCurrentIndex(index >= 0 ? index : list->findData(fallback));
}

int SelectedValue(const QComboBox* list) { return list->currentIndex() < 0 ? -1 : list->currentData().toInt(); }
