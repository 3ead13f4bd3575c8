// The errors the REST helpers and the endpoint functions built on them raise.

export type JsonObject = Record<string, unknown>;

/** The error value of every REST helper: one text, plus the parsed answer for failed JSON posts. */
export class ApiError extends Error {
  /** Parsed body of the failed answer (postJson only); an empty object when it was not JSON. */
  readonly payload?: JsonObject;
  /** HTTP status of the answer that caused the error; undefined when no answer arrived. */
  readonly status?: number;

  constructor(message: string, options: { payload?: JsonObject; status?: number } = {}) {
    super(message);
    this.name = 'ApiError';
    if (options.payload !== undefined) this.payload = options.payload;
    if (options.status !== undefined) this.status = options.status;
  }
}

/**
 * A 2xx answer whose body is not a JSON object, where the caller needs one: a page put in the way
 * (a proxy's or a portal's), not the messenger server's answer. It counts as no answer: it has no
 * status, so callers keep what they hold, and no text, so each screen shows its own fallback sentence.
 */
export class NotJsonAnswerError extends ApiError {
  constructor() {
    super('');
    this.name = 'NotJsonAnswerError';
  }
}
