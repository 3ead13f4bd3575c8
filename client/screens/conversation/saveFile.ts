// Saving a file: the browser view downloads the address through a temporary link.

/** Downloads an address under a name (trimmed, else "qir-download"); an empty address does nothing. */
export function saveFile(url: string, name: string, doc: Document = document): void {
  const address = url.trim();
  if (address === '') return;
  const link = doc.createElement('a');
  link.href = address;
  link.download = name.trim() || 'qir-download';
  link.rel = 'noopener';
  link.style.display = 'none';
  doc.body.appendChild(link);
  try {
    link.click();
  } finally {
    link.remove();
  }
}
