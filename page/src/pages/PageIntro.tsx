/** A page's heading and the line under it; the gap below differs from page to page. */
export function PageIntro({ heading, text, gap }: { heading: string; text?: string; gap: 'md' | 'lg' | 'xl' }) {
  return (
    <header class={`page-intro page-intro--${gap}`}>
      <h1 class="page-heading">{heading}</h1>
      {text && <p class="page-subline">{text}</p>}
    </header>
  );
}
