import { PageColumn } from './PageColumn';

export function CompletePage() {
  return (
    <PageColumn width="complete">
      <h1 class="page-title">You're all set!</h1>
    </PageColumn>
  );
}
