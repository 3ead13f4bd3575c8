// User-visible texts that more than one pane shows, each written once. A text one pane owns lives
// beside that pane; only texts shared between panes belong here.

// Components and viewers
/** The close button of dialogs and viewers. */
export const CLOSE_TEXT = 'Закрыть';
