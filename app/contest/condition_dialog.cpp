/*
 * Edits a condition tree in a tree widget whose items hold the data themselves: a group item
 * carries its kind, a single condition its JSON text. build turns the document into items, and
 * read turns the items back into a document when apply runs. Adding and changing a condition share
 * the same inputs, which leaf() reads and checks before an item is touched. The editing buttons go
 * through run(), which shows a refusal's message in the status line.
 */
#include "app/contest/condition_dialog.h"

#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QVBoxLayout>
#include <charconv>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "app/contest/rule_form.h"
#include "app/kit/dialog_buttons.h"
#include "app/kit/plain_text.h"
#include "app/logic/failures.h"
#include "store/kit/text.h"

namespace kavlo::contest {

namespace {

using app::kit::qt_text;
using app::kit::std_text;

// Item data: the kind of a group ("all"/"any"), or the JSON text of a single condition.
constexpr int CONDITION_KIND_ROLE = Qt::UserRole;
// Set only on single conditions: is_leaf_node tells them from groups by the presence of this
// value, so a group item must never get it.
constexpr int CONDITION_LEAF_ROLE = Qt::UserRole + 1;

QString condition_group_text(std::string_view kind) {
    return qt_text(kind == "all" ? "すべて一致（AND）" : "いずれか一致（OR）");
}

bool is_leaf_node(const QTreeWidgetItem* node) { return !node->data(0, CONDITION_LEAF_ROLE).isNull(); }

Document condition_leaf_of(const QTreeWidgetItem* node) {
    return Document::parse(std_text(node->data(0, CONDITION_LEAF_ROLE).toString()));
}

// Stores the JSON and the shown text together. read() goes by the JSON alone, so changing one
// without the other would hand back something the operator does not see.
void set_condition_leaf(QTreeWidgetItem* node, const Document& leaf) {
    node->setData(0, CONDITION_LEAF_ROLE, qt_text(leaf.dump(-1, ' ', false)));
    node->setText(0, ConditionDialog::label(leaf));
}

}  // namespace

ConditionDialog::ConditionDialog(const Document& condition, QWidget* parent) : SafeDialog(parent) {
    setWindowTitle(qt_text("条件を編集 — AND / OR"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(app::kit::wrapped_label(
        qt_text("グループを選んで条件を追加します。空のANDは全件、空のORは該当なしです。")));

    tree_ = new QTreeWidget;
    tree_->setObjectName("condition_tree");
    tree_->setColumnCount(1);
    tree_->setHeaderLabels({qt_text("条件")});
    layout->addWidget(tree_, 1);

    auto* groups = new QHBoxLayout;
    groups->addWidget(
        app::kit::button(qt_text("ANDグループ追加"), [this] { run([this] { group("all"); }); }));
    groups->addWidget(app::kit::button(qt_text("ORグループ追加"), [this] { run([this] { group("any"); }); }));
    groups->addWidget(app::kit::button(qt_text("選択条件を削除"), [this] { run([this] { remove(); }); }));
    groups->addStretch(1);
    layout->addLayout(groups);

    auto* form = new QFormLayout;
    field_ = combo(FIELD_LABELS);
    field_->setObjectName("condition_field");
    op_ = combo(OP_LABELS);
    op_->setObjectName("condition_op");
    value_ = new QLineEdit;
    value_->setObjectName("condition_value");
    form->addRow(qt_text("項目"), field_);
    form->addRow(qt_text("比較"), op_);
    form->addRow(qt_text("値"), value_);
    layout->addLayout(form);

    auto* leaves = new QHBoxLayout;
    leaves->addWidget(app::kit::button(qt_text("条件を追加"), [this] { run([this] { add_leaf(); }); }));
    leaves->addWidget(
        app::kit::button(qt_text("選択条件を変更"), [this] { run([this] { update_leaf(); }); }));
    leaves->addStretch(1);
    layout->addLayout(leaves);

    status_ = app::kit::wrapped_label(QString());
    status_->setObjectName("condition_status");
    layout->addWidget(status_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(app::kit::button(qt_text("反映"), [this] { run([this] { apply(); }); }));
    buttons->addWidget(app::kit::button(qt_text("キャンセル"), [this] { reject(); }));
    layout->addLayout(buttons);

    QTreeWidgetItem* root = build(condition, nullptr);
    tree_->addTopLevelItem(root);
    tree_->expandAll();
    tree_->setCurrentItem(root);
    // The inputs start empty even over a single condition; a later choice of a leaf fills them.
    field_->setCurrentIndex(0);
    op_->setCurrentIndex(0);
    value_->clear();
    // Connected after the root became the current item, so that opening the dialog over a single
    // condition does not run selected() and fill the inputs.
    connect(tree_, &QTreeWidget::currentItemChanged, this, [this] { selected(); });
    resize(780, 620);
}

QString ConditionDialog::status_text() const { return status_->text(); }

// A missing key reads as empty text, and a value that is not a string is shown as JSON, so a
// numeric value 5 ends the label with " / 5".
QString ConditionDialog::label(const Document& leaf) {
    const auto part = [&](std::string_view key) -> std::string {
        const auto it = leaf.find(key);
        if (it == leaf.end()) return {};
        return it->is_string() ? it->get<std::string>() : it->dump(-1, ' ', false);
    };
    return qt_text(std::string(field_label(part("field"))) + " / " + std::string(op_label(part("op"))) +
                   " / " + part("value"));
}

// Builds the item for a node and, for a group, its members below it in order. With a null parent
// the item belongs to no tree yet and the caller has to add it. {"any": [A, {"all": []}]} becomes
// an OR group holding the single condition A and an empty AND group.
QTreeWidgetItem* ConditionDialog::build(const Document& node, QTreeWidgetItem* parent) {
    auto* item = parent == nullptr ? new QTreeWidgetItem : new QTreeWidgetItem(parent);
    for (const std::string_view kind : {"all", "any"}) {
        // Only an object with exactly one key, "all" or "any", over an array counts as a group.
        // Everything else is kept whole as a single condition, so a node of another shape still
        // comes back from read() with its content.
        if (!node.is_object() || node.size() != 1 || !node.contains(kind) ||
            !node[std::string(kind)].is_array())
            continue;
        item->setData(0, CONDITION_KIND_ROLE, qt_text(kind));
        item->setText(0, condition_group_text(kind));
        for (const Document& member : node[std::string(kind)]) build(member, item);
        return item;
    }
    set_condition_leaf(item, node);
    return item;
}

// The reverse of build: children are read in their shown order, and a group without children gives
// an empty array under its kind.
Document ConditionDialog::read(const QTreeWidgetItem* node) const {
    if (is_leaf_node(node)) return condition_leaf_of(node);
    Document members = Document::array();
    for (int i = 0; i < node->childCount(); ++i) members.push_back(read(node->child(i)));
    Document group = Document::object();
    group[std_text(node->data(0, CONDITION_KIND_ROLE).toString())] = std::move(members);
    return group;
}

// With a single condition current, the addition goes into the group around it and so becomes its
// sibling. Without a current item the root is used. A single condition at the root has no group
// around it, hence the exception.
QTreeWidgetItem* ConditionDialog::parent_group() const {
    QTreeWidgetItem* node = tree_->currentItem();
    if (node == nullptr) node = tree_->topLevelItem(0);
    if (is_leaf_node(node)) {
        if (node->parent() == nullptr)
            throw std::invalid_argument(
                "最上位の単独条件には追加できません。JSONでANDグループにしてください。");
        node = node->parent();
    }
    return node;
}

Document ConditionDialog::leaf() const {
    const std::string field = selected_value(field_, FIELDS);
    const std::string op = selected_value(op_, OPS);
    const std::string typed = std_text(value_->text());
    Document value = typed;
    // These two fields carry a JSON number, not text. The whole trimmed input must be one integer:
    // "12" becomes 12, while "12a" is refused because parsing stops before the "a". Empty input
    // and numbers too large for long long are refused too.
    if (field == "length" || field == "digits_length") {
        const std::string_view digits = store::kit::text::trim(typed);
        long long number = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
            throw std::invalid_argument("桁数は整数を入力してください。");
        value = number;
    }
    Document built = {{"field", field}, {"op", op}, {"value", std::move(value)}};
    // The result is not used: a refusal comes as an exception, which ends the action before the
    // caller changes an item.
    condition(built);
    return built;
}

// Choosing a group leaves the inputs alone, so a condition typed beforehand can still be added to
// the group chosen afterwards.
void ConditionDialog::selected() {
    const QTreeWidgetItem* node = tree_->currentItem();
    if (node == nullptr || !is_leaf_node(node)) return;
    const Document current = condition_leaf_of(node);
    const auto text_at = [&](std::string_view key) {
        const auto it = current.find(key);
        return it != current.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    select_value(field_, FIELDS, text_at("field"));
    select_value(op_, OPS, text_at("op"));
    const auto value = current.find("value");
    // A number is shown by its JSON text, so 12 appears as "12", which leaf() parses back into a
    // number.
    value_->setText(value == current.end() ? QString()
                    : value->is_string()   ? qt_text(value->get<std::string>())
                                           : qt_text(value->dump(-1, ' ', false)));
}

// The new group does not become the current item. Further additions go to the same target until
// the operator chooses the new group.
void ConditionDialog::group(std::string_view kind) {
    QTreeWidgetItem* target = parent_group();
    auto* item = new QTreeWidgetItem(target);
    item->setData(0, CONDITION_KIND_ROLE, qt_text(kind));
    item->setText(0, condition_group_text(kind));
    target->setExpanded(true);
    status_->clear();
}

void ConditionDialog::add_leaf() {
    // Both calls that can refuse, leaf() and parent_group(), run before the new item is made, so a
    // refusal leaves no half-made node in the tree.
    const Document built = leaf();
    QTreeWidgetItem* target = parent_group();
    set_condition_leaf(new QTreeWidgetItem(target), built);
    target->setExpanded(true);
    status_->clear();
}

void ConditionDialog::update_leaf() {
    const Document built = leaf();
    QTreeWidgetItem* node = tree_->currentItem();
    if (node == nullptr || !is_leaf_node(node))
        throw std::invalid_argument("変更する単独条件を選んでください。");
    set_condition_leaf(node, built);
    status_->clear();
}

void ConditionDialog::remove() {
    QTreeWidgetItem* node = tree_->currentItem();
    // The root stays, because parent_group() and apply() rely on a top-level item 0.
    if (node == nullptr || node->parent() == nullptr) return;
    // Deleting the item takes it out of its parent and deletes the whole branch below it.
    delete node;
    status_->clear();
}

void ConditionDialog::apply() {
    Document tree = read(tree_->topLevelItem(0));
    // Checks the tree as a whole before result_value is set. On a refusal the dialog stays open
    // and result_value keeps its former content.
    condition(tree);
    result_value = std::move(tree);
    accept();
}

// Writes the status line only on failure. The actions that change the tree clear it themselves
// once they have succeeded.
void ConditionDialog::run(const std::function<void()>& action) {
    if (const auto failure = app::logic::failure_of(action)) status_->setText(qt_text(failure->message));
}

}  // namespace kavlo::contest
