// The system confirmation box, behind one seam so models can be tested without a window.

export type ConfirmFn = (question: string) => boolean;

/** Asks through window.confirm; without a window (or when it throws) the answer is no. */
export const systemConfirm: ConfirmFn = (question) => {
  try {
    return typeof window !== 'undefined' && typeof window.confirm === 'function' ? window.confirm(question) : false;
  } catch {
    return false;
  }
};
