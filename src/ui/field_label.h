#pragma once

class QLabel;
class QWidget;

// Ties the label shown beside `field` to it the way a screen reader reads it: the label becomes the
// field's buddy, which the accessibility bridge reports as the labelled-by relation, and its text
// without the trailing colon becomes the field's accessible name. A grid takes no name from a
// buddy on its own, so the name is set for every field alike.
void tie_label(QLabel *label, QWidget *field);
