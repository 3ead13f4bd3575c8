// A hidden picker of one image file, opened through its ref by a visible button. It hands over the
// chosen file (null when none) and then clears itself, so that the same file can be chosen again.
import type { Ref } from 'react';

export interface PictureInputProps {
  ref: Ref<HTMLInputElement>;
  testId: string;
  onPicture(file: File | null): void;
}

export function PictureInput({ ref, testId, onPicture }: PictureInputProps) {
  return (
    <input
      ref={ref}
      type="file"
      accept="image/*"
      hidden
      data-testid={testId}
      onChange={(event) => {
        onPicture(event.target.files?.[0] ?? null);
        event.target.value = '';
      }}
    />
  );
}
