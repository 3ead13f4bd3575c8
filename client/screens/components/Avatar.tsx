// A round avatar: the picture when there is one (and it loads), else the first letter of the name.
import { useEffect, useState } from 'react';
import './components.css';

export interface AvatarProps {
  url?: string | null;
  name?: string | null;
  /** Side in pixels. */
  size?: number;
  /** The letter shown when the name is empty. */
  fallback?: string;
  className?: string;
}

/** The first character of the trimmed name in upper case, else the fallback. */
export function avatarLetter(name: string | null | undefined, fallback = '?'): string {
  const first = Array.from((name ?? '').trim())[0];
  return first ? first.toUpperCase() : fallback;
}

export function Avatar({ url, name, size = 42, fallback = '?', className }: AvatarProps) {
  const [failed, setFailed] = useState(false);
  useEffect(() => setFailed(false), [url]);
  const style = { width: size, height: size, fontSize: Math.round(size * 0.42) };
  const classes = ['qir-avatar', className].filter(Boolean).join(' ');
  if (url && !failed) {
    return (
      <span className={classes} style={style}>
        <img src={url} alt="" draggable={false} onError={() => setFailed(true)} />
      </span>
    );
  }
  return (
    <span className={`${classes} qir-avatar--letter`} style={style} aria-hidden="true">
      {avatarLetter(name, fallback)}
    </span>
  );
}
