// A search field whose hint is also its accessible name, unless a shorter hint is given; it hands over
// the text as typed.
import type { Ref } from 'react';

export interface SearchFieldProps {
  ref?: Ref<HTMLInputElement>;
  className: string;
  label: string;
  /** The visible hint when it differs from the accessible name. */
  hint?: string;
  value: string;
  onText(text: string): void;
}

export function SearchField({ ref, className, label, hint, value, onText }: SearchFieldProps) {
  return (
    <input
      ref={ref}
      className={className}
      type="search"
      placeholder={hint ?? label}
      aria-label={label}
      value={value}
      onChange={(event) => onText(event.target.value)}
    />
  );
}
