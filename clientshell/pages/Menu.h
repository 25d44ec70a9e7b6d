// The drop-down menus of the settings button: entries that run an action, entries with a
// value that may open a sub-menu to their left, and entries with an on/off switch.
#pragma once

#include <QHBoxLayout>
#include <QPushButton>
#include <QRect>
#include <QVBoxLayout>

#include "widgets/Widget.h"

class ItemPair;
class QGraphicsOpacityEffect;
class QPropertyAnimation;
class SwitchButton;

// A menu floats over its parent (the main window) as a window of its own, so that it shows over
// the home page's web view.
class Menu : public Widget<QVBoxLayout> {
    Q_OBJECT

  public:
    explicit Menu(QWidget* parent);

    // Where the menu shows when open, in its parent's coordinates; it slides down from its top
    // edge to this.
    void setTargetGeometry(const QRect& target);
    QRect targetGeometry() const { return target_; }

    // The sub-menu opened by an entry: it shows and hides without animation.
    void attachTo(ItemPair* parentItem);
    ItemPair* parentItem() const { return parentItem_; }
    ItemPair* hoveredItem() const { return hovered_; }

    // Slides the menu open or closed; a sub-menu just shows or hides. Closing a menu that is
    // already sliding closed changes nothing.
    void showAnimated(bool show);
    bool closing() const;
    // Whether the global position lies in this menu or in the sub-menu open from it.
    bool holdsCursor(const QPoint& global) const;

    void setVisible(bool visible) override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void setupAnimations();
    void openSubMenuOf(ItemPair* item);
    // The target on the screen.
    QRect shownGeometry() const;

    QRect target_;
    ItemPair* hovered_ = nullptr;
    ItemPair* parentItem_ = nullptr;
    QGraphicsOpacityEffect* opacity_ = nullptr;
    QPropertyAnimation* showGeometry_ = nullptr;
    QPropertyAnimation* showOpacity_ = nullptr;
    QPropertyAnimation* hideGeometry_ = nullptr;
    QPropertyAnimation* hideOpacity_ = nullptr;
};

// An entry with a key and a value; it may open a sub-menu.
class ItemPair : public Widget<QHBoxLayout> {
    Q_OBJECT

  public:
    explicit ItemPair(QWidget* parent);

    QPushButton* keyButton() const { return key_; }
    QPushButton* valueButton() const { return value_; }
    Menu* subMenu() const { return subMenu_; }
    void setSubMenu(Menu* menu) { subMenu_ = menu; }

  protected:
    // Presses stop here: they must not reach the window below, which closes the menu.
    void mousePressEvent(QMouseEvent* event) override;

  private:
    QPushButton* key_;
    QPushButton* value_;
    Menu* subMenu_ = nullptr;
};

// An entry with a key and an on/off switch.
class SwitchPair : public Widget<QHBoxLayout> {
    Q_OBJECT

  public:
    explicit SwitchPair(QWidget* parent);

    SwitchButton* switchButton() const { return switch_; }
    QPushButton* keyButton() const { return key_; }

  private:
    SwitchButton* switch_;
    QPushButton* key_;
};
