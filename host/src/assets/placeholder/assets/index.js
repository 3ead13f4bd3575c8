// Placeholder interface program: the window shows the index document's dark background.
export {};
