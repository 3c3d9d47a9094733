// LearningCenterPresenter.cpp: see LearningCenterPresenter.h.
#include "LearningCenterPresenter.h"

namespace orvalen::consolepages {

std::vector<RecipeListItem> LearningCenterPresenter::recipeList() {
    std::vector<RecipeListItem> items;
    for (std::size_t position = 0; position < kPrompts.size(); ++position) {
        if (position > 0) {
            items.push_back({RecipeListItem::Kind::divider, position - 1});
        }
        items.push_back({RecipeListItem::Kind::prompt, position});
    }
    return items;
}

}  // namespace orvalen::consolepages
