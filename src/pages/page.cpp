/*
 * Supplies an empty pageShown(), so pages with nothing to refresh need not override it.
 */
#include "pages/page.h"

namespace orvel {

Page::Page(QWidget *parent)
    : QWidget(parent)
{
}

Page::~Page() = default;

void Page::pageShown() {}

} // namespace orvel
