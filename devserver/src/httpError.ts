/** A refusal with a status and the `error` word of the JSON answer (extra members merged in). */
export class HttpError extends Error {
  constructor(
    public readonly status: number,
    public readonly errorText: string,
    public readonly extra: Record<string, unknown> = {},
  ) {
    super(errorText);
  }
}
