import { PageColumn } from './PageColumn';

export function InstallingPage() {
  return (
    <PageColumn>
      <h1 class="page-heading">Installing...</h1>
    </PageColumn>
  );
}
